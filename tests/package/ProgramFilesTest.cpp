// What the two built programs say about themselves to Windows, read back
// from the files as Explorer and the loader read them: the version
// information, the icon, the manifest and the PE header.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "widgets/win32/Resources.h"

namespace {

// Each row drives every test in the suite: the file at `path` is opened and what it holds is
// compared with the other fields, so a change to a program's resources or subsystem needs the same
// change in its row.
struct Program {
    const wchar_t* path;
    const char* name;         // without .exe
    const char* description;
    const wchar_t* descriptionRu; // on a Russian Windows
    WORD subsystem;           // the window has none of a console's
};

const Program kPrograms[] = {
    {BRENNIC_WINDOW_EXE, "brennic", "Brennic window", L"Окно Brennic", IMAGE_SUBSYSTEM_WINDOWS_GUI},
    {BRENNIC_CLI_EXE, "brennic-cli", "Brennic command line", L"Командная строка Brennic",
     IMAGE_SUBSYSTEM_WINDOWS_CUI},
};

// Stops at `length` or at the first NUL, whichever comes first, so callers may pass a whole
// buffer's size or a count that includes the terminator. Each UTF-16 unit outside ASCII becomes
// one '?', which is enough for a failure message.
std::string Narrow(const wchar_t* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

// Widens char by char with no decoding, so it is right for ASCII only; the Russian text is held as
// a wide literal instead.
std::wstring Wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

// Shown by name in the test names and failures, not as bytes.
void PrintTo(const Program& p, std::ostream* out) { *out << p.name; }

class ProgramFiles : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramFiles, VersionInformationNamesTheProductAndItsVersion) {
    const Program& p = GetParam();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(p.path, &ignored);
    ASSERT_GT(size, 0u) << "no version information in " << p.name;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(p.path, 0, size, info.data()));

    // VerQueryValueW hands back pointers into `info`, not copies, so `info` has to stay alive and
    // unresized until the last check.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The major number fills the high 16 bits and the minor the low 16, so 1.2 would be
    // 0x00010002. The LS halves hold the third and fourth parts, expected to be zero.
    const DWORD ms = (BRENNIC_VERSION_MAJOR << 16) | BRENNIC_VERSION_MINOR;
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The languages the file lists: US English, then Russian, both in UTF-16.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes: two languages, each a language and code page pair of 2-byte WORDs,
    // make 8. It is an ASSERT because the lines below index up to translation[3].
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
    EXPECT_EQ(translation[2], 0x0419);
    EXPECT_EQ(translation[3], 1200);

    const std::wstring version = Wide(BRENNIC_VERSION);
    const std::wstring name = Wide(p.name);
    // Each language's block has every field; only the description is in
    // the language's own words.
    for (const auto& [language, description] :
         {std::pair{0x0409, Wide(p.description)}, std::pair{0x0419, std::wstring(p.descriptionRu)}}) {
        wchar_t block[64];
        // The block is named by language and code page in hex, 04b0 being 1200, so US English
        // gives \StringFileInfo\040904b0\. The closing backslash lets a key be appended directly.
        swprintf(block, 64, L"\\StringFileInfo\\%04x04b0\\", language);
        const struct {
            const wchar_t* key;
            std::wstring expected;
        } strings[] = {
            {L"ProductName", L"Brennic"},
            {L"ProductVersion", version},
            {L"FileVersion", version},
            {L"FileDescription", description},
            {L"CompanyName", L"Brennic team"},
            {L"LegalCopyright", L"Copyright (C) 2026 Brennic team"},
            {L"OriginalFilename", name + L".exe"},
            {L"InternalName", name},
        };
        for (const auto& s : strings) {
            SCOPED_TRACE(Narrow(block, 64) + Narrow(s.key, 64) + " of " + p.name);
            const std::wstring query = std::wstring(block) + s.key;
            wchar_t* value = nullptr;
            UINT chars = 0;
            ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                       &chars));
            EXPECT_TRUE(std::wstring(value) == s.expected) << Narrow(value, chars);
        }
    }
}

// The resource of TYPE and ID, as the shell and the loader find it.
std::string Resource(const Program& p, const wchar_t* type, WORD id) {
    // Mapped as data, the program's code does not run and its imports are not loaded.
    HMODULE module = LoadLibraryExW(p.path, nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot open " << p.name << " for its resources";
        return {};
    }
    std::string out;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type)) {
        const DWORD size = SizeofResource(module, found);
        const void* data = LockResource(LoadResource(module, found));
        // The bytes are copied out because `data` points into the mapping that FreeLibrary ends. A
        // resource that is not found gives an empty string without a failure, so callers must
        // check for it.
        if (data != nullptr) out.assign(static_cast<const char*>(data), size);
    }
    FreeLibrary(module);
    return out;
}

TEST_P(ProgramFiles, CarriesTheProgramIcon) {
    const std::string group = Resource(GetParam(), RT_GROUP_ICON, BRENNIC_ICON);
    // A group header (reserved 0, type 1, count) and at least one picture.
    ASSERT_GE(group.size(), 6u + 14u) << "no icon in " << GetParam().name;
    // The header's fields are little-endian 16-bit words, so bytes 2 and 4 are the low bytes of
    // type and count. The size check above makes these reads valid.
    EXPECT_EQ(group[2], 1);
    EXPECT_GE(static_cast<unsigned char>(group[4]), 1);
}

TEST_P(ProgramFiles, ManifestRunsAsInvokerOnSevenToEleven) {
    const Program& p = GetParam();
    // In an executable, ID 1 is the manifest Windows applies when it creates the process.
    const std::string manifest = Resource(p, RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << p.name;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    // The macro is joined to its neighbours as a string literal. These searches match raw text, so
    // other quoting or spacing in the manifest would fail them.
    EXPECT_NE(manifest.find("version=\"" BRENNIC_VERSION_DOTS "\""), std::string::npos);
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    // 7
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {  // 10 and 11
        EXPECT_NE(manifest.find(os), std::string::npos) << os << " not in " << p.name;
    }
}

TEST_P(ProgramFiles, HeaderAsksForWindowsSevenAndItsSubsystem) {
    const Program& p = GetParam();
    std::ifstream file(p.path, std::ios::binary);
    ASSERT_TRUE(file);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    // Checked before e_lfanew is used as the offset of the PE header.
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 nt{};
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&nt), sizeof nt);
    // One check covers the seek and the read, since a short read also sets the stream's fail
    // state.
    ASSERT_TRUE(file);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    // The struct has the 64-bit layout, so a 32-bit program stops here.
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, p.subsystem);
    // Windows 7 is version 6.1.
    EXPECT_EQ(nt.OptionalHeader.MajorSubsystemVersion, 6);
    EXPECT_EQ(nt.OptionalHeader.MinorSubsystemVersion, 1);
    EXPECT_EQ(nt.OptionalHeader.MajorOperatingSystemVersion, 6);
    EXPECT_EQ(nt.OptionalHeader.MinorOperatingSystemVersion, 1);
}

INSTANTIATE_TEST_SUITE_P(Both, ProgramFiles, ::testing::ValuesIn(kPrograms),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.name;
                             // Test names may not contain the hyphen of "brennic-cli". Every name
                             // but "brennic" maps to Cli, so a third row would need its own
                             // suffix, as googletest rejects duplicates.
                             return name == "brennic" ? std::string("Window") : std::string("Cli");
                         });

}  // namespace

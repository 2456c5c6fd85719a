// What only Windows puts to brennic-cli.exe: names with drive letters and
// backslashes, Cyrillic names through the UTF-16 command line, a console to
// write to, a firmware marked read-only or held open by another program, a
// pipe whose reader has gone, and two programs on one firmware at once.

#include "merge/Layout.h"
#include "tests/cli/CliSupport.h"
#include "Version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;
using nlohmann::json;

namespace {

// The folder's name on the Unix side, or "" when not under wine.
std::string UnixName(const fs::path& folder)
{
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!toUnix)
        return "";
    char* name = toUnix(folder.c_str());
    if (!name)
        return "";
    std::string unix = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return unix;
}

class WindowsCli : public ImageFiles {};

TEST_F(WindowsCli, BackslashAndDriveLetterNamesReachTheFirmwareAndComeBackAsGiven)
{
    fs::create_directory(dir / "sub");
    const std::string folder = dir.path().string();
    const std::string drive = folder.substr(0, 2); // "C:", the current folder's drive
    ASSERT_EQ(drive[1], ':');
    std::vector<std::string> names = {
        "sub\\fw.bin",
        "sub/fw.bin",
        folder + "\\sub\\fw.bin",
        folder + "/sub/fw.bin",
        drive + "sub\\fw.bin", // the drive's current folder, which the tool inherits
    };
    // Under wine, Z: is the Unix root: the same file by another drive.
    std::string unix = UnixName(dir.path());
    if (!unix.empty()) {
        std::replace(unix.begin(), unix.end(), '/', '\\');
        names.push_back("Z:" + unix + "\\sub\\fw.bin");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::remove(dir / "sub" / "fw.bin.backup1");
        WriteBytes(dir / "sub" / "fw.bin", image);
        const CliResult run = RunCliArgs({"add-keys", name, "keys.bin"});
        EXPECT_EQ(run.exit, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, Lines(SuccessLines(Op::AddKeys)));
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin") == WithKeys(image, keys));
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin.backup1") == image);

        // The reports name the files exactly as they were given.
        const CliResult check = RunCliArgs({"check", "add-keys", name, "keys.bin"});
        EXPECT_EQ(check.exit, 0);
        EXPECT_EQ(check.out, name + " holds what add-keys would make of it now (source image " +
                                 name + ".backup1).\n");
        // Beside each name as given, a whole path with its drive letter
        // that leads to the file, and who ran it.
        const CliResult status = RunCliArgs({"status", name, "--json"});
        EXPECT_EQ(status.exit, 0);
        const json result = JsonLines(status.out).at(0);
        const std::string path = File(result, name)["path"].get<std::string>();
        EXPECT_TRUE(path.size() > 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                    path.substr(1, 2) == ":\\" && path.find('/') == std::string::npos)
            << path;
        // Wine's Z: name runs through the link "c:" of its prefix, which
        // the tool reaches by its own long names and the library cannot.
        const bool throughZ = name.rfind("Z:", 0) == 0;
        EXPECT_EQ(path, throughZ ? name : folder + "\\sub\\fw.bin");
        if (!throughZ) {
            EXPECT_TRUE(fs::equivalent(path, dir / "sub" / "fw.bin")) << path;
        }
        EXPECT_EQ(result["working_folder"], dir.path().string());
        EXPECT_NE(result["login_user"].get<std::string>(), "");
        EXPECT_NE(result["effective_user"].get<std::string>(), "");

        const CliResult restore = RunCliArgs({"restore", name});
        EXPECT_EQ(restore.exit, 0);
        EXPECT_EQ(restore.err, "");
        EXPECT_EQ(restore.out, name + " restored from " + name + ".backup1.\n");
        EXPECT_TRUE(ReadBytes(dir / "sub" / "fw.bin") == image);
    }
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsCli, CyrillicNamesWithBlanksGoInAsUtf16AndComeOutAsUtf8)
{
    const fs::path folder = dir.path() / L"Цех 1";
    fs::create_directory(folder);
    WriteBytes(folder / L"прошивка.bin", image);
    WriteBytes(dir.path() / L"ключи.bin", keys);
    const std::string firmware = "Цех 1\\прошивка.bin";

    const CliResult ok = RunCliArgs({"add-keys", firmware, "ключи.bin"});
    EXPECT_EQ(ok.exit, 0);
    EXPECT_EQ(ok.err, "");
    // UTF-8 with bare line feeds, byte for byte what Linux prints.
    EXPECT_EQ(ok.out, "Делаю BackUp .backup1\nОткрываю файлы на чтение\nДобавляю ключи\nГотово!\n");
    const Bytes made = WithKeys(image, keys);
    EXPECT_TRUE(ReadBytes(folder / L"прошивка.bin") == made);
    EXPECT_TRUE(ReadBytes(folder / L"прошивка.bin.backup1") == image);

    // The JSON names them in UTF-8, with the sizes and hashes of the files
    // the wide names lead to.
    const CliResult status = RunCliArgs({"status", firmware, "--json"});
    EXPECT_EQ(status.exit, 0);
    EXPECT_EQ(status.err, "");
    const auto events = JsonLines(status.out);
    ASSERT_EQ(events.size(), 1u);
    const json state = {{"size", ImageSize}, {"sha256", Sha256Of(folder / L"прошивка.bin")}};
    EXPECT_EQ(File(events[0], firmware)["before"], state);
    EXPECT_EQ(File(events[0], firmware + ".backup1")["before"],
              json({{"size", ImageSize}, {"sha256", Sha256Of(folder / L"прошивка.bin.backup1")}}));
    EXPECT_EQ(events[0]["backups"][1]["name"], firmware + ".backup1");
    const std::u8string path = (folder / L"прошивка.bin").u8string();
    EXPECT_EQ(File(events[0], firmware)["path"], std::string(path.begin(), path.end()));
    EXPECT_EQ(events[0]["backups"][1]["built_on"], true);

    const CliResult missing = RunCliArgs({"add-keys", firmware, "нет.bin"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_EQ(missing.err, "brennic-cli: нет.bin: File not found.\n");
    EXPECT_TRUE(ReadBytes(folder / L"прошивка.bin") == made);
}

TEST_F(WindowsCli, BatchResolvesCyrillicNamesAgainstTheManifestsFolder)
{
    const fs::path line = dir.path() / L"Линия";
    fs::create_directory(line);
    WriteBytes(line / L"блок-1.bin", image);
    WriteBytes(line / L"блок-2.bin", image);
    WriteBytes(line / L"ключи.bin", keys);
    WriteBytes(line / L"данные.bin", data);
    const std::string manifest = "operation,firmware,data,keys\n"
                                 "add-keys,блок-1.bin,,ключи.bin\n"
                                 "add-settings,блок-2.bin,данные.bin,\n";
    WriteBytes(line / L"ряд.csv", Bytes(manifest.begin(), manifest.end()));
    const CliResult batch = RunCliArgs({"batch", "Линия\\ряд.csv"});
    EXPECT_EQ(batch.exit, 0) << batch.err;
    EXPECT_NE(batch.out.find("row 1: add-keys блок-1.bin: done\n"), std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("2 rows: 2 done"), std::string::npos) << batch.out;
    EXPECT_TRUE(ReadBytes(line / L"блок-1.bin") == WithKeys(image, keys));
    EXPECT_TRUE(ReadBytes(line / L"блок-2.bin") == WithSettings(image, data));
}

// A console shows every line whole and as written, whatever its code page,
// which the run leaves as it found it; a redirect beside it still gets UTF-8.
TEST_F(WindowsCli, AConsoleShowsTheLinesAsWrittenAndKeepsItsCodePage)
{
    using Lines = std::vector<std::string>;
    const Lines none;
    const Lines settingsDone = SuccessLines(Op::AddSettings);
    const Lines keysRejected = {"Делаю BackUp .backup1", "Открываю файлы на чтение"};
    const struct {
        const char* what;
        std::vector<std::string> args;
        unsigned codePage;
        bool errorToConsole;
        int exit;
        Lines out, err;
        std::string errBytes;
    } table[] = {
        {"status lines", {"add-settings", "fw.bin", "data.bin"}, 866, true, 0, settingsDone, none, ""},
        {"status lines, another code page", {"add-settings", "fw.bin", "data.bin"}, 1252, true, 0,
         settingsDone, none, ""},
        {"a message on standard error", {"add-keys", "fw.bin", "data.bin"}, 866, true, 1,
         keysRejected,
         {"Неправильный файл ключей!", "brennic-cli: data.bin holds 262144 bytes; 65536 expected"},
         ""},
        {"a message redirected beside the console", {"add-keys", "fw.bin", "data.bin"}, 866, false,
         1, keysRejected, none,
         "Неправильный файл ключей!\nbrennic-cli: data.bin holds 262144 bytes; 65536 expected\n"},
        {"a command's own lines", {"restore", "fw.bin"}, 866, true, 2, none,
         {"brennic-cli: fw.bin.backup: File not found."}, ""},
        {"version", {"--version"}, 866, true, 0, {std::string("Brennic v. 0.2 (") + kRevisionText + ")"}, none, ""},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        Write();
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "fw.bin.backup1");
        const ConsoleRun run = RunCliInConsole(row.args, row.codePage, row.errorToConsole);
        EXPECT_EQ(run.exit, row.exit);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.errBytes, row.errBytes);
        EXPECT_EQ(run.codePageAfter, row.codePage);
    }

    // JSON lines alike, read back whole from the screen.
    Write();
    fs::remove(dir / "fw.bin.backup");
    const ConsoleRun json = RunCliInConsole({"add-settings", "fw.bin", "data.bin", "--json"}, 866, true);
    EXPECT_EQ(json.exit, 0);
    Lines texts;
    for (const std::string& line : json.out) {
        const auto event = nlohmann::json::parse(line);
        if (event["event"] == "status")
            texts.push_back(event["text"]);
    }
    EXPECT_EQ(texts, settingsDone);
    EXPECT_EQ(json.codePageAfter, 866u);
}

// A firmware the tool may read but not replace: check and status answer
// as ever, restore and the operations are refused and change nothing.
TEST_F(WindowsCli, AFirmwareThatCannotBeReplacedIsReadButNeitherRestoredNorRebuilt)
{
    ASSERT_EQ(RunCli("add-settings fw.bin data.bin").exit, 0);
    const std::string backupHash = Sha256Of(dir / "fw.bin.backup");
    const struct {
        const char* what;
        std::function<HANDLE()> hold; // what it returns is closed afterwards
        DWORD attributes;
    } table[] = {
        {"read-only attribute",
         [&] {
             EXPECT_TRUE(::SetFileAttributesW((dir / "fw.bin").c_str(), FILE_ATTRIBUTE_READONLY));
             return INVALID_HANDLE_VALUE;
         },
         FILE_ATTRIBUTE_READONLY},
        {"another program's handle without delete sharing",
         [&] {
             return ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
         },
         0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const HANDLE held = row.hold();
        if (!row.attributes) {
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        const auto before = FolderContents(dir.path());

        // check answers what the operation would: refused where the firmware
        // cannot be replaced.
        CliResult r = RunCli("check add-settings fw.bin data.bin");
        if (row.attributes) {
            EXPECT_EQ(r.exit, 0);
            EXPECT_EQ(r.out, "fw.bin holds what add-settings would make of it now "
                             "(source image fw.bin.backup).\n");
        } else {
            EXPECT_EQ(r.exit, 2);
            EXPECT_NE(r.err.find("fw.bin cannot be replaced: another program holds it"),
                      std::string::npos)
                << r.err;
        }
        r = RunCli("status fw.bin");
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("fw.bin.backup   1703936 bytes, right size, sha256 " + backupHash +
                             ", fw.bin is built on it\n"),
                  std::string::npos)
            << r.out;

        // A hold that outlasts the run's patience is said, with its reason.
        const std::string why =
            row.attributes ? ""
                           : "brennic-cli: fw.bin cannot be replaced: another program holds it "
                             "open and does not let it be replaced\n";
        r = RunCli("restore fw.bin");
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brennic-cli: fw.bin: File access denied.\n" + why);
        r = RunCli("add-settings fw.bin data.bin");
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "brennic-cli: fw.bin: File access denied.\n" + why);
        // Wine keeps the read-only mark as Unix permission bits, which root
        // passes by: there a writer may open the firmware, and the refusal
        // comes from the replace, after the new image was built beside it.
        HANDLE writer = ::CreateFileW((dir / "fw.bin").c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        const bool refusedAtOpen = writer == INVALID_HANDLE_VALUE;
        if (!refusedAtOpen)
            ::CloseHandle(writer);
        // Another program's hold is judged before the backup is looked at.
        EXPECT_EQ(r.out, !row.attributes ? "Делаю BackUp .backup\n"
                         : refusedAtOpen ? "Делаю BackUp .backup\nОткрываю файлы на чтение\n"
                                         : "Делаю BackUp .backup\nОткрываю файлы на чтение\n"
                                           "Добавляю настройки\n");

        EXPECT_TRUE(FolderContents(dir.path()) == before);
        EXPECT_TRUE(dir.Leftovers().empty());
        EXPECT_EQ(::GetFileAttributesW((dir / "fw.bin").c_str()) & FILE_ATTRIBUTE_READONLY,
                  row.attributes);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        ::SetFileAttributesW((dir / "fw.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Set free, the firmware is restored at once.
    EXPECT_EQ(RunCli("restore fw.bin").exit, 0);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
}

TEST_F(WindowsCli, AnOutputPipeWithNoReaderNeitherStopsNorChangesTheMerge)
{
    const CliResult r = RunCliOutputGone({"add-settings", "fw.bin", "data.bin"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithSettings(image, data));
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST_F(WindowsCli, TwoProgramsOnOneFirmwareTakeTurns)
{
    // Each builds on what the other left only if neither read the firmware
    // while the other was writing it; in either order both changes stay.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Write();
        fs::remove(dir / "fw.bin.backup");
        fs::remove(dir / "fw.bin.backup1");
        const auto runs = RunCliTogether({"add-settings fw.bin data.bin", "add-keys fw.bin keys.bin"});
        for (const CliResult& r : runs) {
            EXPECT_EQ(r.exit, 0);
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(ReadBytes(dir / "fw.bin") == WithKeys(WithSettings(image, data), keys));
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

} // namespace

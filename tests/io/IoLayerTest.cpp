// The file layer's pieces that every system shares: text between UTF-8 and
// the system's wide characters, the append-only record file with each of
// its system calls refused in turn, and the checked files' buffering.

#include "io/AppendFile.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/Fault.h"
#include "io/FirmwareLock.h"
#include "io/Rename.h"
#include "io/Text.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace brennic;
using namespace brennic::test;

namespace {

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// U+00E9, U+20AC and U+1F600 in the system's wide characters.
std::wstring Smile() { return kUtf16 ? std::wstring{0xD83D, 0xDE00} : std::wstring{wchar_t(0x1F600)}; }

TEST(Text, WideAndUtf8AreEachOthersInverseOnValidText)
{
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const std::wstring wide = L"a" + std::wstring{wchar_t(0xE9), wchar_t(0x20AC)} + Smile() + L"z";
    EXPECT_EQ(Wide(utf8), wide);
    EXPECT_EQ(Utf8(wide), utf8);
    EXPECT_EQ(Wide(""), L"");
    EXPECT_EQ(Utf8(L""), "");
}

TEST(Text, EachMaximalBadPieceBecomesOneReplacement)
{
    const std::wstring r{wchar_t(0xFFFD)};
    const struct {
        const char* what;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"a stray continuation byte", "a\x80z", L"a" + r + L"z"},
        {"a lead byte cut short by an ASCII one", "\xE2\x82z", r + L"z"},
        {"a lead byte at the end", "a\xF0\x9F\x98", L"a" + r},
        {"an overlong form", "\xC0\xAF", r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"a surrogate written in UTF-8", "\xED\xA0\x80", r + r + r},
        {"a value beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a byte no sequence begins with", "\xFF" "a", r + L"a"},
        {"a valid sequence right after a bad one", "\xE2\xC3\xA9", r + std::wstring{wchar_t(0xE9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Wide(c.utf8), c.wide);
    }
}

TEST(Text, OneReadingDecidesWhereTextStopsBeingUtf8AndHowLongItIs)
{
    const struct {
        std::string text;
        std::size_t firstBad; // npos: all of it is UTF-8
        std::size_t characters, units;
    } cases[] = {
        {"", std::string::npos, 0, 0},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::string::npos, 4, 5},
        {"ab\x80", 2, 0, 0},
        {"a\xE0\x80\x80", 1, 0, 0},
        {"\xC3\xA9\xED\xA0\x80", 2, 0, 0},
        {"\xF4\x90\x80\x80", 0, 0, 0},
        {"abc\xF0\x9F\x98", 3, 0, 0},
        {"\xFF", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirstNonUtf8(c.text), c.firstBad);
        const auto length = LengthOfUtf8(c.text);
        ASSERT_EQ(length.has_value(), c.firstBad == std::string::npos);
        // The conversion reads text exactly as the judgement does.
        EXPECT_EQ(Wide(c.text).find(wchar_t(0xFFFD)) == std::wstring::npos, length.has_value());
        if (length) {
            EXPECT_EQ(length->characters, c.characters);
            EXPECT_EQ(length->utf16Units, c.units);
            EXPECT_EQ(Wide(c.text).size(), kUtf16 ? c.units : c.characters);
        }
    }
}

TEST(Text, AnUnpairedSurrogateBecomesOneReplacement)
{
    if (!kUtf16)
        GTEST_SKIP() << "wide characters hold no surrogates here";
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf8(std::wstring{wchar_t(0xD83D), L'a'}), r + "a");
    EXPECT_EQ(Utf8(std::wstring{L'a', wchar_t(0xDE00)}), "a" + r);
    EXPECT_EQ(Utf8(std::wstring{wchar_t(0xD83D)}), r);
}

// ------------------------------------------------------------ AppendFile

const std::string kOld = "{\"old\":1}\n";
const std::string kRecord = "{\"new\":2}\n";

// Appends one record to a file that holds one already, counting from the
// open on; says whether the layer reported success.
bool AppendOnce(const ScratchDir& dir)
{
    WriteBytes(dir / "log.jsonl", Bytes(kOld.begin(), kOld.end()));
    sys::ResetCalls();
    try {
        AppendFile log("log.jsonl");
        log.Append(kRecord);
        return true;
    } catch (const EInOutError&) {
        return false;
    }
}

std::string Content(const ScratchDir& dir)
{
    const Bytes bytes = ReadBytes(dir / "log.jsonl");
    return std::string(bytes.begin(), bytes.end());
}

TEST(AppendFile, ARecordAlwaysStartsALineOfItsOwn)
{
    const struct {
        const char* name;
        std::string before, after;
        bool torn;
    } cases[] = {
        {"empty", "", kRecord, false},
        {"whole records", kOld, kOld + kRecord, false},
        {"a record cut short", kOld + "{\"cut\":", kOld + "{\"cut\":\n" + kRecord, true},
        {"a last line without its break", "{\"old\":1}", "{\"old\":1}\n" + kRecord, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteBytes(dir / "log.jsonl", Bytes(c.before.begin(), c.before.end()));
        AppendFile log("log.jsonl");
        EXPECT_EQ(log.Append(kRecord), c.torn);
        EXPECT_FALSE(log.Append(kRecord));
        EXPECT_EQ(Content(dir), c.after + kRecord);
    }
}

TEST(AppendFile, EachRefusedCallLeavesTheRecordWholeOrOutAndSaysWhich)
{
    ScratchDir dir(ScratchDir::Where::Memory);
    ASSERT_TRUE(AppendOnce(dir));
    ASSERT_EQ(Content(dir), kOld + kRecord);
    const long calls = sys::CallCount();
    ASSERT_GE(calls, 5); // open, size, lock, write, flush at least

    // A short write moves nothing; any other refusal fails the call.
    for (int err : {sys::kShortTransfer, 28}) {
        int reported = 0;
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) +
                         ", error " + std::to_string(err));
            sys::FailCall(n, err);
            const bool ok = AppendOnce(dir);
            sys::ClearFault();
            const std::string now = Content(dir);
            if (ok) {
                EXPECT_EQ(now, kOld + kRecord);
            } else {
                ++reported;
                EXPECT_EQ(now, kOld) << "a record reported lost is in the file";
            }
        }
        // Only the unlock and the closes may fail unnoticed, the record whole
        // on disk by then or not begun.
        EXPECT_GE(reported, calls - 3);
    }
}

// ------------------------------------------------------------ checked files

// Small pieces go through the files' buffers, large ones straight between
// the caller and the system; any mix of the two must move the same bytes in
// the same order, whichever path each piece takes.
TEST(CheckedFiles, AnyMixOfPieceSizesMovesTheSameBytes)
{
    ScratchDir dir;
    const Bytes whole = RandomBytes(3 * (std::size_t{1} << 18) + 12345, 7);
    WriteBytes(dir / "in.bin", whole);
    const std::size_t d = kDirectSize;
    const struct {
        const char* name;
        std::vector<std::size_t> pieces; // taken in turn until the file ends
    } table[] = {
        {"blocks", {16}},
        {"direct pieces", {d}},
        {"one under and one over", {d - 1, d + 1}},
        {"mixed", {7, d, 1, 3 * d + 5, 16, 2 * d - 3}},
        {"the whole at once", {whole.size()}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        InputFile in("in.bin");
        OutputFile out("out.bin");
        Bytes read(whole.size());
        for (std::size_t at = 0, i = 0; at < whole.size(); ++i) {
            const std::size_t n = std::min(row.pieces[i % row.pieces.size()], whole.size() - at);
            in.Read(read.data() + at, n);
            out.Write(whole.data() + at, n);
            at += n;
        }
        unsigned char more;
        ExpectIOError([&] { in.Read(&more, 1); }, 100);
        out.Commit();
        EXPECT_TRUE(read == whole);
        EXPECT_TRUE(ReadBytes(dir / "out.bin") == whole);
    }
}

TEST(CheckedFiles, ALargePieceThatMeetsTheEndOrAFullDiskFailsAsASmallOneDoes)
{
    ScratchDir dir;
    const std::size_t buffered = std::size_t{1} << 18; // what one fill of the buffer takes
    WriteBytes(dir / "in.bin", RandomBytes(buffered + 100, 1));
    Bytes piece(buffered + kDirectSize);
    {
        // The buffer's bytes, then a direct read that meets the end.
        InputFile in("in.bin");
        in.Read(piece.data(), 16);
        ExpectIOError([&] { in.Read(piece.data(), buffered - 16 + kDirectSize); }, 100);
    }
    {
        InputFile in("in.bin");
        sys::ResetCalls();
        sys::FailCall(1, sys::kShortTransfer);
        ExpectIOError([&] { in.Read(piece.data(), kDirectSize); }, 100);
        sys::ClearFault();
    }
    {
        OutputFile out("out.bin");
        sys::ResetCalls();
        sys::FailCall(1, sys::kShortTransfer);
        ExpectIOError([&] { out.Write(piece.data(), piece.size()); }, 101);
        sys::ClearFault();
    }
    EXPECT_FALSE(NameTaken((dir / "out.bin").string()));
}

// Whichever call of an object's work the system refuses, the error names
// the file the object was made for, as its caller wrote it: never a
// temporary, and never a file the caller did not name.
TEST(CheckedFiles, EveryRefusedCallNamesTheFileAsTheCallerWroteIt)
{
    ScratchDir dir(ScratchDir::Where::Memory);
    const Bytes bytes = RandomBytes(300000, 3);
    const auto setUp = [&] {
        WriteBytes(dir / "in.bin", bytes);
        WriteBytes(dir / "old.bin", RandomBytes(10, 2));
        WriteBytes(dir / "gone.bin", RandomBytes(10, 4));
        for (const char* made : {"new.bin", "whole.bin"})
            std::filesystem::remove(dir / made);
    };
    const struct {
        const char* what;
        std::string name;
        std::function<void()> work;
    } cases[] = {
        {"reading", "in.bin",
         [] {
             InputFile in("in.bin");
             Bytes read(static_cast<std::size_t>(in.Size()));
             in.Read(read.data(), 100);
             in.Read(read.data() + 100, read.size() - 100);
             in.Close();
         }},
        {"replacing", "old.bin",
         [&] {
             OutputFile out("old.bin");
             out.Write(bytes.data(), 100);
             out.Write(bytes.data() + 100, bytes.size() - 100);
             out.Commit();
         }},
        {"making a new file", "new.bin",
         [&] {
             OutputFile out("new.bin");
             out.Write(bytes.data(), bytes.size());
             out.CommitNew();
         }},
        {"a new file in pieces", "whole.bin",
         [&] { WriteNewFile("whole.bin", bytes.data(), bytes.size(), "old.bin"); }},
        {"removing", "gone.bin", [] { RemoveFile("gone.bin"); }},
        {"locking", "old.bin", [] { FirmwareLock lock("old.bin"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setUp();
        sys::ResetCalls();
        c.work();
        const long calls = sys::CallCount();
        int refused = 0;
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
            setUp();
            sys::ResetCalls();
            sys::FailCall(n, kIoFault);
            try {
                c.work();
            } catch (const EInOutError& e) {
                ++refused;
                EXPECT_EQ(e.File(), c.name) << e.what();
            }
            sys::ClearFault();
        }
        EXPECT_GT(refused, 0) << "no refusal reached the caller";
    }
}

} // namespace

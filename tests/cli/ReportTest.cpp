// What brennic-cli reports of a run, apart from the program: the result a
// failure turns into, and the sha256 of a file as its result lists it.

#include "cli/FileState.h"
#include "cli/ExitCodes.h"
#include "cli/Failure.h"
#include "cli/Output.h"
#include "cli/ResultJson.h"
#include "cli/Sha256.h"
#include "io/EInOutError.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

namespace brennic::cli {
namespace {

using test::Bytes;

// Every front end ends a run through the same mapping, so each row holds the
// whole result, keys in their order, as --json prints it.
TEST(Failure, BecomesTheResultByItsKind)
{
    const struct {
        const char* what;
        std::function<void()> fail;
        int exit;
        std::optional<int> code;
        const char* json;
    } cases[] = {
        {"access denied", [] { throw EInOutError(kAccessDenied); }, 2, 5,
         R"("outcome":"failed","exit":2,"message":null,"error":"File access denied.","code":5})"},
        {"disk full", [] { throw EInOutError(kDiskFull); }, 2, 101,
         R"("outcome":"failed","exit":2,"message":null,"error":"Disk full.","code":101})"},
        {"system code", [] { throw EInOutError(1117, "I/O error 1117"); }, 2, 1117,
         R"("outcome":"failed","exit":2,"message":null,"error":"I/O error 1117.","code":1117})"},
        {"out of memory", [] { throw std::bad_alloc(); }, 70, std::nullopt,
         R"("outcome":"internal-error","exit":70,"message":null,"error":"std::bad_alloc."})"},
        {"text with its own stop", [] { throw std::logic_error("Already stopped."); }, 70,
         std::nullopt,
         R"("outcome":"internal-error","exit":70,"message":null,"error":"Already stopped."})"},
    };
    const std::string head = R"({"event":"result","schema":1,"operation":"add-keys",)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Result result("add-keys");
        std::optional<Failure> failure;
        try {
            c.fail();
        } catch (const std::exception&) {
            failure = CurrentFailure();
            result.SetFailure();
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->exit, c.exit);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(ResultLine(result, false), head + c.json);
    }
}

// Files are hashed a block at a time; the digest must not depend on where
// the blocks end, nor on the system's crypto library.
TEST(FileHash, IsTheDigestOfTheWholeFile)
{
    constexpr std::size_t kBlock = std::size_t{1} << 18; // what Observe reads at once
    const struct {
        const char* name;
        Bytes bytes;
        std::string sha256; // empty: the digest of the bytes taken in one piece
    } cases[] = {
        {"empty.bin", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc.bin", {'a', 'b', 'c'},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"million.bin", Bytes(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"one-block.bin", test::RandomBytes(kBlock, 1), ""},
        {"block-and-a-byte.bin", test::RandomBytes(kBlock + 1, 2), ""},
        {"image.bin", test::RandomBytes(1703936, 3), ""},
    };
    test::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            c.sha256.empty() ? Sha256Hex(c.bytes.data(), c.bytes.size()) : c.sha256;
        if (!c.sha256.empty()) {
            EXPECT_EQ(Sha256Hex(c.bytes.data(), c.bytes.size()), expected);
        }
        test::WriteBytes(dir / c.name, c.bytes);
        const FileState state = Observe(c.name);
        EXPECT_TRUE(state.present);
        EXPECT_EQ(state.error, "");
        EXPECT_EQ(state.size, c.bytes.size());
        EXPECT_EQ(state.sha256, expected);
    }
}

} // namespace
} // namespace brennic::cli

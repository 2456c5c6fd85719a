// cli/UniqueKeys.h: what --unique-keys reads back from the audit log, any
// text at all, and the records the program writes into it (cli/ResultJson.h).
// The input is a firmware's name (its first line, made absolute and its
// links resolved) and the log (the rest). A record of a key file written into another firmware
// names that firmware, never this one; the program's own record of this
// firmware is known again as this one whatever bytes its name holds, and
// names it exactly for any other.

#include "cli/FileWatch.h"
#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/RegistryRecord.h"
#include "cli/ResultJson.h"
#include "cli/UniqueKeys.h"
#include "cli/KeyLogIndex.h"
#include "fuzz/FuzzCheck.h"

#include <optional>
#include <string>

using namespace brennic;
using namespace brennic::cli;

namespace {

const std::string kKeysHash(64, 'a');

bool Same(const std::optional<EarlierWrite>& a, const std::optional<EarlierWrite>& b)
{
    return a.has_value() == b.has_value() && (!a || (a->time == b->time && a->firmware == b->firmware));
}

// The record a done add-keys of `firmware` appends, as the program makes it.
std::string OwnRecord(const std::string& firmware)
{
    Result result("add-keys");
    FileWatch watch(true);
    watch.Add("firmware", firmware);
    watch.Add("keys", "/keys.bin");
    result.files = watch.Files();
    FileState& keys = (*result.files)[1].before;
    keys.present = keys.sized = true;
    keys.size = 1024;
    keys.sha256 = kKeysHash;
    result.Set(Conclusion::Done, 0);
    return AuditRecord(result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    // A firmware as the program knows it: its real path, links resolved.
    const std::string firmware = FirmwareIdOf("/" + input.substr(0, lineEnd)).bytes;
    const std::string log = input.substr(std::min(lineEnd + 1, input.size()));

    const std::optional<EarlierWrite> earlier = FindEarlierWrite(log, kKeysHash, firmware);
    if (earlier)
        FUZZ_CHECK(earlier->firmware != firmware);
    // A batch reads its log in pieces, as other processes append to it: cut
    // anywhere, even inside a line, the log says what it says whole.
    KeyLogIndex pieces;
    const std::size_t cut = log.empty() ? 0 : static_cast<unsigned char>(log[0]) * log.size() / 256;
    pieces.Feed(std::string_view(log).substr(0, cut));
    pieces.Feed(std::string_view(log).substr(cut));
    pieces.Feed("\n");
    FUZZ_CHECK(Same(pieces.HeldElsewhere(kKeysHash, firmware), earlier));
    // The registry's import reads every line as well: anything at all.
    for (std::size_t start = 0; start < log.size();) {
        const std::size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        if (const std::optional<registry::RunRecord> run = RunRecordOf(line, "station"))
            FUZZ_CHECK(run->record == line);
        if (const std::optional<KeyWrite> write = KeyWriteOf(line))
            FUZZ_CHECK(!write->keySha256.empty() && !write->firmware.bytes.empty());
        start = end + 1;
    }
    // No file name holds a NUL.
    if (firmware.find('\0') != std::string::npos)
        return 0;

    const std::string own = OwnRecord(firmware);
    FUZZ_CHECK(Same(FindEarlierWrite(log + "\n" + own, kKeysHash, firmware), earlier));
    const std::string other = firmware + ".other";
    const std::optional<EarlierWrite> seen = FindEarlierWrite(own, kKeysHash, other);
    FUZZ_CHECK(seen && seen->firmware == firmware);
    // The registry's import knows the program's own record as the log does.
    const std::optional<KeyWrite> write = KeyWriteOf(own);
    FUZZ_CHECK(write && write->keySha256 == kKeysHash && write->firmware.bytes == firmware);
    return 0;
}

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
    // No file name holds a NUL.
    if (firmware.find('\0') != std::string::npos)
        return 0;

    const std::string own = OwnRecord(firmware);
    FUZZ_CHECK(Same(FindEarlierWrite(log + "\n" + own, kKeysHash, firmware), earlier));
    const std::string other = firmware + ".other";
    const std::optional<EarlierWrite> seen = FindEarlierWrite(own, kKeysHash, other);
    FUZZ_CHECK(seen && seen->firmware == firmware);
    return 0;
}

// merge/Rebase.h: the journal a rebase leaves while its moves are due. A
// run that finds one makes the moves it names, so what is read must be a
// journal exactly as a rebase writes it: only the known backup families,
// each once, every name it leads to beside the firmware, and regions of the
// image map; anything else is refused as foreign, and nothing else may be
// thrown.

#include "fuzz/FuzzCheck.h"
#include "io/EInOutError.h"
#include "merge/Inspect.h"
#include "merge/Layout.h"
#include "merge/Operations.h"
#include "merge/Rebase.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

using namespace brennic;

namespace {

const std::string kFirmware = "line/fw.bin";

// `name` is a file of the firmware's own folder whose name begins with the
// firmware's.
bool BesideFirmware(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(name).lexically_normal();
    return path.parent_path() == "line" && name.compare(0, kFirmware.size(), kFirmware) == 0 &&
           name.find('/', kFirmware.size()) == std::string::npos;
}

bool InImageMap(RegionRole role)
{
    const auto regions = ImageRegions();
    return std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
        return r.role == role && r.start < r.end && r.end <= ImageSize;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = RebaseJournalName(kFirmware);
    RebaseJournal j;
    try {
        j = ParseRebaseJournal(text, name);
    } catch (const EInOutError& e) {
        FUZZ_CHECK(e.ErrorCode() == kForeignJournal);
        FUZZ_CHECK(e.File() == name);
        return 0;
    }
    FUZZ_CHECK(j.number >= 1);
    FUZZ_CHECK(!j.base.empty());
    FUZZ_CHECK(j.families.size() <= std::size(kBackupSuffixes));
    for (std::size_t i = 0; i < j.families.size(); ++i) {
        const std::string& family = j.families[i];
        FUZZ_CHECK(std::any_of(std::begin(kBackupSuffixes), std::end(kBackupSuffixes),
                               [&](const char* known) { return family == known; }));
        FUZZ_CHECK(std::count(j.families.begin(), j.families.end(), family) == 1);
        const std::string backup = kFirmware + family;
        FUZZ_CHECK(BesideFirmware(backup));
        FUZZ_CHECK(BesideFirmware(StagedName(backup)));
        FUZZ_CHECK(BesideFirmware(KeptName(backup, j.number)));
    }
    FUZZ_CHECK(BesideFirmware(KeptName(kFirmware, j.number)));
    if (j.regions.keys)
        FUZZ_CHECK(InImageMap(RegionRole::Keys));
    if (j.regions.settings)
        FUZZ_CHECK(InImageMap(RegionRole::SettingsBody));
    // The base is the rest of the file after its key, whatever it holds.
    FUZZ_CHECK(text.size() > j.base.size() &&
               text.compare(text.size() - j.base.size(), std::string::npos, j.base) == 0 &&
               text.compare(text.size() - j.base.size() - 6, 6, "\nbase ") == 0);
    return 0;
}

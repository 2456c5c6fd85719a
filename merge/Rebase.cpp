#include "merge/Rebase.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "io/Rename.h"
#include "io/TempFile.h"
#include "merge/Inputs.h"
#include "merge/Inspect.h"
#include "merge/Operations.h"
#include "merge/Restore.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace brennic {

namespace {

constexpr const char* kJournalHead = "brennic rebase journal 1";

// Tells one base from another, not against anyone trying to fool it: the
// journal only has to know that NEW_BASE is still the release it staged.
// FNV-1a over eight bytes at a time: a byte at a time kept a whole image's
// worth of dependent multiplies waiting. Pieces are added in order; every
// piece but the last is a whole number of words.
class BaseHash {
public:
    void Add(const unsigned char* bytes, std::size_t size)
    {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 8; ++k)
                word |= std::uint64_t{bytes[i + k]} << (8 * k);
            Mix(word);
        }
        for (; i < size; ++i)
            Mix(bytes[i]);
    }
    std::uint64_t Value() const { return h_; }

private:
    void Mix(std::uint64_t v)
    {
        h_ ^= v;
        h_ *= 1099511628211ull;
    }
    std::uint64_t h_ = 14695981039346656037ull;
};

std::uint64_t HashOf(ByteSpan bytes)
{
    BaseHash hash;
    hash.Add(bytes.data(), bytes.size());
    return hash.Value();
}

const Region& RegionFor(RegionRole role)
{
    for (const Region& r : ImageRegions())
        if (r.role == role)
            return r;
    throw std::logic_error("the image map has no such region");
}

// How much of an image holds the regions a rebase carries.
std::uint64_t UnitBytes()
{
    return std::max(RegionFor(RegionRole::Keys).end, RegionFor(RegionRole::SettingsBody).end);
}

bool DiffersIn(const ByteVector& a, const ByteVector& b, const Region& r)
{
    return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(r.start),
                       a.begin() + static_cast<std::ptrdiff_t>(r.end),
                       b.begin() + static_cast<std::ptrdiff_t>(r.start));
}

std::string JournalText(const RebaseJournal& j)
{
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(j.baseHash));
    std::string text = std::string(kJournalHead) + "\nnumber " + std::to_string(j.number) +
                       "\nregions";
    if (j.regions.keys)
        text += " keys";
    if (j.regions.settings)
        text += " settings";
    text += "\nfamilies";
    for (const std::string& s : j.families)
        text += " " + s;
    // The name comes last and runs to the end: it may hold any character.
    text += "\nbase-hash " + std::string(hash) + "\nbase " + j.base;
    return text;
}

EInOutError ForeignJournal(const std::string& journal)
{
    EInOutError e = EInOutError::Because(
        kForeignJournal, journal + " is not a rebase journal of brennic: move it away");
    e.SetFile(journal);
    return e;
}

// The words of a line after its key, each after one space, as JournalText()
// writes them; false for an empty word (two spaces, or one at the end).
bool SplitWords(const std::string& rest, std::vector<std::string>& words)
{
    words.clear();
    for (std::size_t at = 0; at < rest.size();) {
        if (rest[at] != ' ')
            return false;
        const std::size_t end = std::min(rest.find(' ', at + 1), rest.size());
        if (end == at + 1)
            return false;
        words.push_back(rest.substr(at + 1, end - at - 1));
        at = end;
    }
    return true;
}

// `line` is `key` followed by nothing or by words: those words.
bool KeyLine(const std::string& line, const std::string& key, std::vector<std::string>& words)
{
    return line.compare(0, key.size(), key) == 0 && SplitWords(line.substr(key.size()), words);
}

bool HasWord(const std::vector<std::string>& words, const std::string& w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

// A journal exactly as JournalText() writes it: the head, then one line each
// of number, regions, families and base-hash in that order, then the base,
// whose name runs to the end and is not empty. Regions are keys and
// settings, families the known backup suffixes, each at most once. Anything
// else (a line missing, twice or out of place, an unknown word, a family
// that would lead elsewhere) is no journal of ours, or one cut short: its
// moves are not to be made, whatever it names.
RebaseJournal ParseJournal(const std::string& text, const std::string& journal)
{
    constexpr int kLines = 5; // before the base's
    std::string lines[kLines];
    std::size_t at = 0;
    for (std::string& line : lines) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            throw ForeignJournal(journal);
        line = text.substr(at, end - at);
        at = end + 1;
    }
    const std::string baseLine = text.substr(at);

    RebaseJournal j;
    std::vector<std::string> words;
    if (lines[0] != kJournalHead)
        throw ForeignJournal(journal);

    if (!KeyLine(lines[1], "number", words) || words.size() != 1 || words[0].size() > 9 ||
        words[0][0] == '0' || words[0].find_first_not_of("0123456789") != std::string::npos)
        throw ForeignJournal(journal);
    j.number = std::stoi(words[0]);

    if (!KeyLine(lines[2], "regions", words))
        throw ForeignJournal(journal);
    for (const std::string& w : words) {
        bool* region = w == "keys" ? &j.regions.keys : w == "settings" ? &j.regions.settings : nullptr;
        if (!region || *region)
            throw ForeignJournal(journal);
        *region = true;
    }

    if (!KeyLine(lines[3], "families", words))
        throw ForeignJournal(journal);
    for (const std::string& w : words) {
        const bool known = std::any_of(std::begin(kBackupSuffixes), std::end(kBackupSuffixes),
                                       [&](const char* s) { return w == s; });
        if (!known || HasWord(j.families, w))
            throw ForeignJournal(journal);
        j.families.push_back(w);
    }

    if (!KeyLine(lines[4], "base-hash", words) || words.size() != 1 || words[0].size() != 16 ||
        words[0].find_first_not_of("0123456789abcdef") != std::string::npos)
        throw ForeignJournal(journal);
    j.baseHash = std::stoull(words[0], nullptr, 16);

    const std::string baseKey = "base ";
    if (baseLine.compare(0, baseKey.size(), baseKey) != 0 || baseLine.size() == baseKey.size())
        throw ForeignJournal(journal);
    j.base = baseLine.substr(baseKey.size());
    return j;
}

std::vector<std::string> FileNames(const std::string& firmware)
{
    std::vector<std::string> names = {firmware};
    for (const char* s : kBackupSuffixes)
        names.push_back(firmware + s);
    return names;
}

bool SameFile(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b)
{
    return a && b && a->device == b->device && a->id == b->id;
}

bool SameFile(const std::string& a, const std::string& b) { return SameFile(InfoOf(a), InfoOf(b)); }

// The named temporaries killed runs of ours left for the unit's files, the
// staged ones and the journal; never a staged file itself.
void SweepAll(const std::string& firmware)
{
    SweepTemporaries(firmware);
    std::vector<std::string> targets;
    for (const std::string& name : FileNames(firmware))
        targets.push_back(StagedName(name));
    targets.push_back(RebaseJournalName(firmware));
    RemoveStaleTemporaries(targets);
}

// What a run killed before its journal was written left: staged files no
// journal speaks for.
void RemoveLeftovers(const std::string& firmware)
{
    for (const std::string& name : FileNames(firmware)) {
        const std::string staged = StagedName(name);
        RemoveFile(staged);
    }
}

// One more than any rebase's number that stands, never a lower one freed by
// prune: the numbers are the order the rebases came in, and prune keeps the
// highest as the newest.
int FreeNumber(const std::string& firmware)
{
    int n = 1;
    for (const KeptFile& k : KeptFiles(firmware))
        if (k.kind != KeptKind::Replaced)
            n = std::max(n, k.number + 1);
    const std::vector<std::string> names = FileNames(firmware);
    while (std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return KeptStands(KeptName(name, n)); }))
        ++n;
    return n;
}

// ------------------------------------------------ settling one name
//
// Each name of the unit (FIRMWARE, and FIRMWARE.backup / .backup1 where the
// journal names that family) is settled on its own: its old file moves to
// its kept name, then its staged file takes the name. A run may have ended
// anywhere in that, and on a file system that moves a name by a link and a
// removal, half way through a move, with both names on one file. What to do
// is read from what stands, by the table below; each row's steps bring that
// state to the settled one, so settling again finds nothing to do.

// What stands for one name while its journal's moves are due.
struct NameState {
    bool staged = false;       // NAME.rebase-new stands
    bool name = false;         // NAME stands
    bool nameIsStaged = false; // NAME and NAME.rebase-new are one file
    bool nameIsKept = false;   // NAME and NAME.before-rebase-N are one file
};

// The steps of settling one name; Settle() makes those of a row in this
// order.
enum SettleStep : unsigned {
    kNothing = 0,
    kDropStaged = 1, // remove the staged name: the file stands under NAME too
    kDropName = 2,   // remove NAME: the old file stands under its kept name too
    kKeep = 4,       // move the old file from NAME to its kept name
    kPlace = 8,      // move the staged file to NAME
};

enum class Is : unsigned char { No, Yes, Any };

struct SettleRow {
    Is staged, name, nameIsStaged, nameIsKept;
    unsigned steps;
};

// The first row that matches a state gives its steps; every state matches
// exactly one (checked below).
constexpr SettleRow kSettleTable[] = {
    // Nothing staged: the staged file has taken the name (or the journal
    // names no file here). Settled.
    {Is::No, Is::Any, Is::Any, Is::Any, kNothing},
    // The staged file's move was half made: the new file stands under NAME
    // already, and only its staged name is left to go.
    {Is::Yes, Is::Yes, Is::Yes, Is::Any, kDropStaged},
    // The old file's move was half made: it stands under its kept name
    // already; NAME goes, then the staged file takes it.
    {Is::Yes, Is::Yes, Is::No, Is::Yes, kDropName | kPlace},
    // The old file stands under NAME alone: it moves to its kept name, then
    // the staged file takes NAME.
    {Is::Yes, Is::Yes, Is::No, Is::No, kKeep | kPlace},
    // NAME is free (the old file is kept already): the staged file takes it.
    {Is::Yes, Is::No, Is::Any, Is::Any, kPlace},
};

constexpr bool Matches(Is want, bool is) { return want == Is::Any || (want == Is::Yes) == is; }

constexpr bool Matches(const SettleRow& row, const NameState& s)
{
    return Matches(row.staged, s.staged) && Matches(row.name, s.name) &&
           Matches(row.nameIsStaged, s.nameIsStaged) && Matches(row.nameIsKept, s.nameIsKept);
}

constexpr bool EveryStateHasOneRow()
{
    for (unsigned bits = 0; bits < 16; ++bits) {
        const NameState s{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        int rows = 0;
        for (const SettleRow& row : kSettleTable)
            rows += Matches(row, s) ? 1 : 0;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(EveryStateHasOneRow(), "each state of a name must have exactly one row");

constexpr unsigned StepsFor(const NameState& s)
{
    for (const SettleRow& row : kSettleTable)
        if (Matches(row, s))
            return row.steps;
    return kNothing;
}

NameState LookAt(const std::string& name, const std::string& staged, const std::string& kept)
{
    NameState s;
    s.staged = NameTaken(staged);
    s.name = NameTaken(name);
    s.nameIsStaged = s.staged && s.name && SameFile(name, staged);
    s.nameIsKept = s.name && SameFile(name, kept);
    return s;
}

// Settles `name` for rebase `number` from whatever state it is in. Returns
// whether the system confirmed the folder's flush, where one was due.
bool Settle(const std::string& name, int number)
{
    const std::string staged = StagedName(name);
    const std::string kept = KeptName(name, number);
    const unsigned steps = StepsFor(LookAt(name, staged, kept));
    if (steps & kDropStaged)
        RemoveFile(staged);
    if (steps & kDropName)
        RemoveFile(name);
    if ((steps & kKeep) && !AboutFile(name, [&] { return MoveName(name, kept); })) {
        EInOutError e = EInOutError::Because(
            kAccessDenied, "cannot keep " + name + " as " + kept +
                               ": that name is taken by a file this rebase did not make");
        e.SetFile(kept);
        throw e;
    }
    // The old file under its kept name alone, on disk, before the new one
    // takes its name: a file system that writes names out of order must not
    // be able to keep the new name and lose the kept one.
    bool durable = true;
    if (steps & (kKeep | kDropName))
        durable = FlushFolderOf(staged);
    if ((steps & kPlace) && !AboutFile(name, [&] { return MoveName(staged, name); })) {
        EInOutError e = EInOutError::Because(
            kAccessDenied, "cannot put the new " + name + " in place: the name was taken meanwhile");
        e.SetFile(name);
        throw e;
    }
    return durable;
}

// The journal's moves, each name settled from wherever a run left it; the
// journal goes last. Returns whether the system confirmed every flush.
bool Complete(const std::string& firmware, const RebaseJournal& journal)
{
    bool durable = true;
    for (const std::string& s : journal.families)
        durable = Settle(firmware + s, journal.number) && durable;
    durable = Settle(firmware, journal.number) && durable;
    // Every name in place on disk before the journal that says they are due
    // goes, and its removal on disk before the run says it is done: a power
    // cut after a reported success must not bring the journal back.
    durable = FlushFolderOf(firmware) && durable;
    const std::string name = RebaseJournalName(firmware);
    RemoveFile(name);
    durable = FlushFolderOf(firmware) && durable;
    return durable;
}

void Describe(RebaseOutcome& out, const std::string& firmware, const RebaseJournal& journal)
{
    out.number = journal.number;
    out.regions = journal.regions;
    out.families = journal.families;
    for (const std::string& name : FileNames(firmware)) {
        const std::string kept = KeptName(name, journal.number);
        if (NameTaken(kept))
            out.kept.emplace_back(name, kept);
    }
}

// Opens the image `name`, once it is known to be one: nullptr when it is,
// else the size message (`file` not open).
const char* OpenImage(const std::string& name, std::optional<InputFile>& file)
{
    const std::optional<FileInfo> info = InfoOf(name);
    if (!info) {
        EInOutError e = MissingFileError(name);
        e.SetFile(name);
        throw e;
    }
    if (!info->regular) {
        EInOutError e(kNotRegularFile);
        e.SetFile(name);
        throw e;
    }
    file.emplace(name);
    if (file->Size() != ImageSize) {
        file.reset();
        return texts::kWrongImageBoth;
    }
    return nullptr;
}

// The image `name` holds, as OpenImage() finds it (`bytes` empty with the
// size message). Only its first `want` bytes are read: a unit's own regions
// lie at the image's start.
const char* ReadImage(const std::string& name, ByteVector& bytes, std::uint64_t want = ImageSize)
{
    std::optional<InputFile> file;
    if (const char* message = OpenImage(name, file))
        return message;
    ByteVector read(want);
    file->Read(read.data(), read.size());
    file->Close();
    bytes = std::move(read);
    return nullptr;
}

// NEW_BASE, read once in pieces, goes to the staged file of each backup
// family as it is and to the firmware's staged file with the carried regions
// of `image` written into it; each is whole and flushed under its staged
// name before this returns. Returns NEW_BASE's hash.
std::uint64_t Stage(const std::string& firmware, InputFile& base,
                    const ByteVector& image, const RebaseJournal& journal)
{
    struct Staged {
        std::string name;
        std::vector<Region> carried; // written over NEW_BASE's bytes
        std::unique_ptr<NewFile> file;
    };
    std::vector<Region> carried;
    if (journal.regions.keys)
        carried.push_back(RegionFor(RegionRole::Keys));
    if (journal.regions.settings)
        carried.push_back(RegionFor(RegionRole::SettingsBody));
    std::vector<Staged> staged;
    staged.push_back({StagedName(firmware), carried, nullptr});
    for (const std::string& s : journal.families)
        staged.push_back({StagedName(firmware + s), {}, nullptr});
    for (Staged& f : staged)
        f.file = std::make_unique<NewFile>(f.name, firmware);

    BaseHash hash;
    // Four direct pieces at a time: a quarter of the calls for a few more
    // fresh pages.
    constexpr std::uint64_t kPiece = 4 * kDirectSize;
    ByteVector piece(kPiece);
    // A file's own regions go over a copy of the piece, never the piece
    // itself: every file gets NEW_BASE's bytes, in whatever order they come.
    ByteVector own(kPiece);
    for (std::uint64_t from = 0; from < ImageSize; from += kPiece) {
        const auto n = static_cast<std::size_t>(std::min(kPiece, ImageSize - from));
        base.Read(piece.data(), n);
        hash.Add(piece.data(), n);
        for (Staged& f : staged) {
            const unsigned char* bytes = piece.data();
            for (const Region& r : f.carried) {
                const std::uint64_t lo = std::max(r.start, from);
                const std::uint64_t hi = std::min(r.end, from + n);
                if (lo >= hi)
                    continue;
                if (bytes == piece.data()) {
                    std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n),
                              own.begin());
                    bytes = own.data();
                }
                std::copy(image.begin() + static_cast<std::ptrdiff_t>(lo),
                          image.begin() + static_cast<std::ptrdiff_t>(hi),
                          own.begin() + static_cast<std::ptrdiff_t>(lo - from));
            }
            f.file->Write(bytes, n);
        }
    }
    base.Close();
    for (Staged& f : staged)
        f.file->Publish();
    return hash.Value();
}

// Which regions to carry when the caller did not say, and why.
RebaseRegions Decide(const std::string& firmware, const ByteVector& image,
                     const std::vector<std::string>& families, std::vector<std::string>& reasons)
{
    const Region& keys = RegionFor(RegionRole::Keys);
    const Region& settings = RegionFor(RegionRole::SettingsBody);
    RebaseRegions carried;
    std::string keysFrom, settingsFrom;
    bool compared = false;
    for (const std::string& s : families) {
        const std::string backup = firmware + s;
        ByteVector bytes;
        if (ReadImage(backup, bytes, UnitBytes()))
            continue; // no image: it tells nothing of the unit's own bytes
        compared = true;
        if (DiffersIn(image, bytes, keys) && !carried.keys) {
            carried.keys = true;
            keysFrom = backup;
        }
        if (DiffersIn(image, bytes, settings) && !carried.settings) {
            carried.settings = true;
            settingsFrom = backup;
        }
    }
    if (!compared) {
        reasons.push_back("keys carried: no backup of image size tells the unit's own bytes from "
                          "the release's, so both regions are carried");
        reasons.push_back("settings carried: likewise");
        return {true, true};
    }
    reasons.push_back(carried.keys ? "keys carried: " + firmware + " differs there from " + keysFrom
                                   : "keys not carried: " + firmware +
                                         " holds its backups' bytes there, so the new base's stay");
    reasons.push_back(carried.settings
                          ? "settings carried: " + firmware + " differs there from " + settingsFrom
                          : "settings not carried: " + firmware +
                                " holds its backups' bytes there, so the new base's stay");
    return carried;
}

// Finishes the unfinished rebase that `journal` stands for, with the
// regions and number it chose, when `newBase` holds the image it staged;
// else refuses and changes nothing.
void Resume(RebaseOutcome& out, const std::string& firmware, const std::string& newBase,
            const RebaseJournal& journal)
{
    ByteVector base;
    const bool image = !ReadImage(newBase, base);
    if (!image || HashOf(base) != journal.baseHash) {
        out.Refuse("an unfinished rebase of " + firmware + " onto " + journal.base + " stands, and " +
                   newBase + " does not hold the image that rebase staged; finish it with "
                   "\"brennic-cli rebase " + firmware + " " + journal.base + "\", that image in " +
                   journal.base);
        out.file = newBase;
        return;
    }
    SweepAll(firmware);
    out.durable = Complete(firmware, journal);
    out.resumed = true;
    const auto chosen = [](bool carried, const char* region) {
        return std::string(region) + (carried ? " carried" : " not carried") +
               ", as chosen when this rebase began";
    };
    out.reasons.push_back(chosen(journal.regions.keys, "keys"));
    out.reasons.push_back(chosen(journal.regions.settings, "settings"));
    Describe(out, firmware, journal);
}

// NEW_BASE must be a file of its own: the run moves or removes these.
void RefuseUnitFileAsBase(const std::string& firmware, const std::string& newBase)
{
    std::vector<std::string> ours = FileNames(firmware);
    for (const std::string& name : FileNames(firmware))
        ours.push_back(StagedName(name));
    const std::optional<FileInfo> baseInfo = InfoOf(newBase);
    for (const std::string& name : ours) {
        if (SameFile(baseInfo, InfoOf(name))) {
            EInOutError e = EInOutError::Because(
                kSameFile, newBase + " is " + name +
                               ", a file of the unit; name the new release's image");
            e.SetFile(newBase);
            throw e;
        }
    }
}

// A rebase from the start, no journal standing: stages every new file, then
// writes the journal and makes its moves.
void Start(RebaseOutcome& out, const std::string& firmware, const std::string& newBase,
           const std::optional<RebaseRegions>& regions)
{
    RefuseUnitFileAsBase(firmware, newBase);
    RemoveLeftovers(firmware);
    SweepAll(firmware);
    std::vector<std::string> families;
    for (const char* s : kBackupSuffixes) {
        RefuseOddPair(firmware, firmware + s);
        if (NameTaken(firmware + s))
            families.push_back(s);
    }

    ByteVector image;
    if (const char* message = ReadImage(firmware, image, UnitBytes())) {
        out.Reject(message, firmware, ImageSize);
        return;
    }
    std::optional<InputFile> base;
    if (const char* message = OpenImage(newBase, base)) {
        out.Reject(message, newBase, ImageSize);
        return;
    }

    RebaseJournal journal;
    if (regions) {
        journal.regions = *regions;
        out.reasons.push_back(regions->keys ? "keys carried, as asked" : "keys not carried, as asked");
        out.reasons.push_back(regions->settings ? "settings carried, as asked"
                                                : "settings not carried, as asked");
    } else {
        journal.regions = Decide(firmware, image, families, out.reasons);
    }
    journal.families = families;
    journal.base = newBase;
    journal.number = FreeNumber(firmware);
    for (const std::string& name : FileNames(firmware)) {
        AboutFile(name, [&] { CheckNameLength(KeptName(name, journal.number)); });
        AboutFile(name, [&] { CheckNameLength(StagedName(name)); });
    }
    AboutFile(firmware, [&] { CheckNameLength(RebaseJournalName(firmware)); });
    // A firmware whose name could not move must not get staged files that
    // would stay beside it.
    RefuseUnreplaceable(firmware);

    // Every new file whole and flushed before the journal says they are due.
    journal.baseHash = Stage(firmware, *base, image, journal);
    const std::string text = JournalText(journal);
    const std::string journalName = RebaseJournalName(firmware);
    WriteNewFile(journalName, text.data(), text.size(), firmware);

    out.durable = Complete(firmware, journal);
    Describe(out, firmware, journal);
}

void Run(RebaseOutcome& out, const std::string& firmware, const std::string& newBase,
         const std::optional<RebaseRegions>& regions)
{
    if (const std::optional<RebaseJournal> journal = ReadRebaseJournal(firmware))
        Resume(out, firmware, newBase, *journal);
    else
        Start(out, firmware, newBase, regions);
}

} // namespace

bool SettleRebasedName(const std::string& name, int number) { return Settle(name, number); }

std::string RebaseJournalName(const std::string& firmware) { return firmware + ".rebasing"; }

std::string StagedName(const std::string& name) { return name + ".rebase-new"; }

std::string KeptName(const std::string& name, int number)
{
    return name + ".before-rebase-" + std::to_string(number);
}

RebaseOutcome RebaseFirmware(const FirmwareLock&, const RunFiles& files,
                             const std::optional<RebaseRegions>& regions)
{
    RebaseOutcome out;
    Run(out, files.firmware, files.newBase, regions);
    return out;
}

std::optional<RebaseJournal> ReadRebaseJournal(const std::string& firmware)
{
    const std::string name = RebaseJournalName(firmware);
    if (!NameTaken(name))
        return std::nullopt;
    // Ours is a plain file of a few hundred bytes.
    constexpr std::uint64_t kLimit = 1 << 16;
    const std::optional<FileInfo> info = InfoOf(name);
    if (info && !info->regular)
        throw ForeignJournal(name);
    std::uint64_t size = 0;
    const ByteVector bytes = ReadFile(name, kLimit, size);
    if (size > kLimit)
        throw ForeignJournal(name);
    return ParseJournal(std::string(bytes.begin(), bytes.end()), name);
}

RebaseJournal ParseRebaseJournal(const std::string& text, const std::string& journal)
{
    return ParseJournal(text, journal);
}

namespace {

std::string UnfinishedText(const std::string& firmware, const std::string& base)
{
    return "a rebase of " + firmware + " is unfinished (" + RebaseJournalName(firmware) +
           " stands): " + firmware +
           " and its backups are between two releases; run \"brennic-cli rebase " + firmware +
           " " + base + "\" again to finish it";
}

} // namespace

std::string UnfinishedRebaseText(const std::string& firmware)
{
    std::string base = "NEW_BASE";
    try {
        if (const auto journal = ReadRebaseJournal(firmware))
            base = journal->base;
    } catch (const EInOutError& e) {
        // No rebase finishes a file that is no journal of ours: it must go.
        if (e.ErrorCode() == kForeignJournal)
            return e.Reason();
        // The text still says what to do; the journal's own error comes
        // from whoever reads it.
    }
    return UnfinishedText(firmware, base);
}

void RefuseDuringRebase(const std::string& firmware)
{
    const std::string journal = RebaseJournalName(firmware);
    if (!NameStands(journal))
        return;
    std::string base = "NEW_BASE";
    try {
        if (const auto read = ReadRebaseJournal(firmware))
            base = read->base;
    } catch (const EInOutError& e) {
        // A file that is no journal of ours is refused as what it is: no
        // rebase finishes it, and it must be moved away.
        if (e.ErrorCode() == kForeignJournal)
            throw;
        // One that cannot be read still stands for an unfinished rebase.
    }
    EInOutError e = EInOutError::Because(kFileInUse, UnfinishedText(firmware, base));
    e.SetFile(firmware);
    throw e;
}

std::vector<std::string> KeptBeforeRebase(const std::string& firmware)
{
    std::vector<KeptFile> rebased;
    for (KeptFile& k : KeptFiles(firmware))
        if (k.kind != KeptKind::Replaced)
            rebased.push_back(std::move(k));
    // By rebase, each one's firmware first, then its backups.
    std::stable_sort(rebased.begin(), rebased.end(),
                     [](const KeptFile& a, const KeptFile& b) { return a.number < b.number; });
    std::vector<std::string> kept;
    for (const KeptFile& k : rebased)
        kept.push_back(k.name);
    return kept;
}

} // namespace brennic

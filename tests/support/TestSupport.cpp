/*
 * Supplies what the merge tests run on and compare with: repeatable random files, a working folder
 * of their own, and the images and status lines expected from each operation. Expected results
 * come from plain byte ranges, so a test can run an operation through RunOp and compare the file
 * with Expected. Other helpers turn a run's end into an exit status, so that it can be judged from
 * a child process. The last group takes the firmware's lock, builds the run's file set, passes the
 * gate and only then calls the command. The working folder belongs to the whole process, so
 * relative names such as "fw.bin" mean something only while a ScratchDir lives.
 */
#include "tests/support/TestSupport.h"

#include "io/EInOutError.h"
#include "io/FirmwareLock.h"
#include "merge/Layout.h"
#include "merge/Restore.h"

#include <cstdlib>
#include <utility>
#include <fstream>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace brennic::test {

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // system. The cast keeps the low byte of each 32-bit number.
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<unsigned char>(gen());
    return out;
}

void WriteBytes(const fs::path& path, const Bytes& bytes)
{
    // Truncating means that a shorter image written over a longer one leaves no old tail. A failed
    // open is caught by the check after the write, as the stream stays failed.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    // Whole, in one read: the tests compare many images, some under sanitizers.
    f.seekg(0, std::ios::end);
    // The position at the end is the file's size; an empty file gives an empty vector, and the
    // read of no bytes succeeds.
    Bytes out(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    return out;
}

Bytes WithSettings(Bytes image, const Bytes& data)
{
    // Data offset 0x50 lands at image offset 0x20050, so the image keeps its own 0x50 bytes from
    // 0x20000. The data must hold at least 0x20000 bytes and the image 0x40000, as nothing here
    // checks the sizes.
    std::copy(data.begin() + 0x50, data.begin() + 0x20000, image.begin() + 0x20050);
    return image;
}

Bytes WithKeys(Bytes image, const Bytes& keys)
{
    std::copy(keys.begin(), keys.begin() + 0x10000, image.begin());
    return image;
}

ScratchDir::ScratchDir(Where where)
{
#ifdef _WIN32
    (void)where; // no memory file system to pick
    std::random_device random;
    // An existing folder makes create_directory return false, and another random name is tried;
    // the 101st failure throws.
    for (int attempt = 0; path_.empty(); ++attempt) {
        const fs::path tried = fs::temp_directory_path() / ("brennic-test-" + std::to_string(random()));
        if (fs::create_directory(tried))
            path_ = tried;
        else if (attempt == 100)
            throw std::runtime_error("no scratch folder");
    }
#else
    // A memory file system that cannot be used here gives way to the disk.
    std::vector<fs::path> bases;
    if (where == Where::Memory)
        bases.push_back("/dev/shm");
    bases.push_back(fs::temp_directory_path());
    for (const fs::path& base : bases) {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change, and
        // that string is the path afterwards.
        std::string pattern = (base / "brennic-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
            break;
        }
    }
    if (path_.empty())
        throw std::runtime_error("mkdtemp failed");
#endif
    // The current folder is process-wide: scratch folders that overlap in time must end in reverse
    // order to bring back the right one.
    previous_ = fs::current_path();
    fs::current_path(path_);
}

ScratchDir::~ScratchDir()
{
    // The process steps out first, since Windows will not remove a folder that is a current one.
    // The error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

fs::path Utf8Path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::vector<std::string> ScratchDir::Leftovers() const
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        auto name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (name.rfind(".brennic-", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

std::string OpName(Op op)
{
    switch (op) {
    case Op::AddSettings: return "AddSettings";
    case Op::AddKeys: return "AddKeys";
    case Op::AddKeysAndSettings: return "AddKeysAndSettings";
    }
    return "?";
}

const char* BackupSuffix(Op op) { return op == Op::AddKeys ? ".backup1" : ".backup"; }

void RunOp(Op op, const std::string& firmware, const std::string& data, const std::string& keys,
           StatusLog& log, Messages& messages)
{
    switch (op) {
    case Op::AddSettings: AddSettings(firmware, data, log, messages.Fn()); break;
    case Op::AddKeys: AddKeys(firmware, keys, log, messages.Fn()); break;
    case Op::AddKeysAndSettings: AddKeysAndSettings(firmware, data, keys, log, messages.Fn()); break;
    }
}

Bytes Expected(Op op, const Bytes& image, const Bytes& data, const Bytes& keys)
{
    switch (op) {
    case Op::AddSettings: return WithSettings(image, data);
    case Op::AddKeys: return WithKeys(image, keys);
    // The two ranges do not overlap (keys end at 0xFFFF, settings start at 0x20050), so the order
    // of the calls does not matter.
    case Op::AddKeysAndSettings: return WithKeys(WithSettings(image, data), keys);
    }
    return {};
}

std::vector<std::string> SuccessLines(Op op)
{
    switch (op) {
    case Op::AddSettings:
        return {"Делаю BackUp .backup", "Открываю файлы на чтение", "Добавляю настройки", "Готово!"};
    case Op::AddKeys:
        return {"Делаю BackUp .backup1", "Открываю файлы на чтение", "Добавляю ключи", "Готово!"};
    case Op::AddKeysAndSettings:
        return {"Делаю BackUp .backup", "Открываю файлы на чтение", "Добавляю ключи",
                "Добавляю настройки", "Готово!"};
    }
    return {};
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// The std::string on one side makes this compare characters, not pointers. AddSettings and
// AddKeysAndSettings share ".backup"; AddKeys stands alone.
bool SameFamily(Op a, Op b) { return std::string(BackupSuffix(a)) == BackupSuffix(b); }

void ExpectWaitRunsOut(const Bytes& image)
{
    SetLockWait(std::chrono::milliseconds(300));
    // One operation for each backup suffix.
    for (Op op : {Op::AddSettings, Op::AddKeys}) {
        SCOPED_TRACE(OpName(op));
        RecordingLog log;
        Messages messages;
        try {
            RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
            ADD_FAILURE() << "ran while another run held the firmware";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode(), 32);
            EXPECT_STREQ(e.what(), "File in use by another run");
        }
        // Only the backup line may be there: the run must end before it reports opening the files.
        EXPECT_EQ(log.lines, std::vector<std::string>{SuccessLines(op).front()});
        EXPECT_TRUE(ReadBytes("fw.bin") == image);
        EXPECT_FALSE(std::filesystem::exists("fw.bin.backup"));
    }
    SetLockWait(std::chrono::seconds(30));
}

int RunCode(Op op, const std::string& firmware, const std::string& data, const std::string& keys)
{
    RecordingLog log;
    Messages messages;
    try {
        RunOp(op, firmware, data, keys, log, messages);
    } catch (const EInOutError& e) {
        // An exit status carries eight bits, so codes 256 apart look alike: 288 comes back as 32.
        return e.ErrorCode() & 0xFF;
    } catch (...) {
        return kOtherFailure;
    }
    // A wrong size is reported through the message callback, without an exception, so it has to be
    // looked for here.
    if (!messages.shown.empty())
        return kMessage;
    return log.lines.back() == "Готово!" ? kDone : kOtherFailure;
}

int RunUnprivileged(const std::function<int()>& body)
{
#ifdef _WIN32
    // The read-only attribute binds administrators too.
    return body();
#else
    if (::geteuid() != 0)
        return body();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        // The user is changed last, because without root's rights the groups could no longer be
        // changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(250);
        // Stays 251 when the body throws; the exception must not unwind into the child's copy of
        // the test runner. Leaving by _exit also skips exit handlers and buffered output inherited
        // from the parent. Expectations that fail inside the body are recorded in the child alone,
        // so the status must carry the verdict.
        int rc = 251;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and counts as 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
#endif
}

#ifndef _WIN32
// The command reads folder_, so that member must stay declared before marked_. A failing chattr is
// no error here, only an unmarked folder.
AppendOnlyFolder::AppendOnlyFolder(std::filesystem::path folder)
    : folder_(std::move(folder)),
      marked_(std::system(("chattr +a '" + folder_.string() + "' 2>/dev/null").c_str()) == 0)
{
}

AppendOnlyFolder::~AppendOnlyFolder()
{
    // The mark must go before the folder can be emptied, so an object of this class has to end
    // before the ScratchDir around it.
    if (marked_)
        std::system(("chattr -a '" + folder_.string() + "'").c_str());
}
#endif

namespace {

// Copies a refusal into whichever report type the caller returns; true tells the caller to return
// it without running the command.
template <class Report> bool Refused(const std::optional<Refusal>& refusal, Report& report)
{
    if (!refusal)
        return false;
    report.Refuse(refusal->message);
    report.file = refusal->file;
    return true;
}

} // namespace

bool Restore(const std::string& firmware, const std::string& backup)
{
    // Held until the function returns, so the gate and the command run under one lock.
    const FirmwareLock lock(firmware);
    RunFiles run = RestoreFiles(lock, firmware, "");
    run.backup = backup; // any name, as the cases that pose odd files give it
    PassGate(lock, run);
    return RestoreFirmware(lock, run).durable;
}

CheckReport Check(const OperationInfo& op, const std::string& firmware, const std::string& data,
                  const std::string& keys, bool strict)
{
    const FirmwareLock lock(firmware);
    const RunFiles run = OperationFiles(lock, Command::Check, op, firmware, data, keys);
    CheckReport report;
    // Strictness matters to the gate alone; CheckOperation is not told of it.
    if (Refused(PassGate(lock, run, {strict}), report))
        return report;
    return CheckOperation(lock, run);
}

RebaseOutcome RebaseUnit(const std::string& firmware, const std::string& newBase,
                     const std::optional<RebaseRegions>& regions)
{
    const FirmwareLock lock(firmware);
    const RunFiles run = RebaseFiles(lock, firmware, newBase);
    RebaseOutcome out;
    if (Refused(PassGate(lock, run), out))
        return out;
    return RebaseFirmware(lock, run, regions);
}

ExtractReport ExtractUnit(const std::string& firmware, const std::vector<ExtractOutput>& outputs,
                          bool force)
{
    const FirmwareLock lock(firmware);
    // `force` travels inside the run's files, so the gate and the command are both handed it.
    const RunFiles run = ExtractFiles(lock, firmware, outputs, force);
    ExtractReport report;
    if (Refused(PassGate(lock, run), report))
        return report;
    return Extract(lock, run);
}

} // namespace brennic::test

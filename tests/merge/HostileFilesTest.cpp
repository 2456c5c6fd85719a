// Devices, pipes, folders and links where files belong, and a firmware far
// too large to copy.

#include "io/Fault.h"
#include "merge/Layout.h"
#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// ---------------------------------------------- files that are not files

struct OddCase {
    const char* name;
    // Called after Write() has laid down the ordinary files, so a maker that wants one of those
    // names has to clear it first.
    std::function<void(const fs::path&)> make; // in the scratch folder
    Op op;
    // In the table, 150 goes with a firmware or backup name that leads to something other than a
    // regular file, 151 with firmware and backup being one file, and kMessage with data or keys of
    // a wrong size.
    int outcome;
    // Compared with the fixture's image, so only a name that holds those bytes fits here. It is
    // nullptr where the firmware itself is the odd file: reading a FIFO back, for one, would
    // block.
    const char* unchanged; // a file that must keep its content, or nullptr
};

TEST_F(Hostile, DevicesPipesAndFoldersAreNeverWrittenOrWaitedFor)
{
    // mkfifo fails on a name already taken, and unlike link below this maker removes nothing, so
    // rows that turn an existing file into a FIFO remove it themselves.
    auto fifo = [](const char* name) {
        return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); };
    };
    auto link = [](const char* to, const char* name) {
        return [to, name](const fs::path& d) {
            fs::remove(d / name);
            fs::create_symlink(to, d / name);
        };
    };
    // A row that plants something under the backup's name must use the operation that looks there:
    // .backup goes with AddSettings, .backup1 with AddKeys.
    const OddCase table[] = {
        {"FIFO as firmware", [&](const fs::path& d) { fs::remove(d / "fw.bin"); fifo("fw.bin")(d); },
         Op::AddSettings, 150, nullptr},
        {"FIFO as backup", fifo("fw.bin.backup1"), Op::AddKeys, 150, "fw.bin"},
        {"character device as firmware", link("/dev/null", "fw.bin"), Op::AddKeys, 150, nullptr},
        {"folder as firmware",
         [](const fs::path& d) { fs::remove(d / "fw.bin"); fs::create_directory(d / "fw.bin"); },
         Op::AddKeysAndSettings, 150, nullptr},
        {"folder as backup", [](const fs::path& d) { fs::create_directory(d / "fw.bin.backup"); },
         Op::AddSettings, 150, "fw.bin"},
        {"FIFO as data is a wrong size", [&](const fs::path& d) {
             fs::remove(d / "data.bin");
             fifo("data.bin")(d);
         },
         Op::AddSettings, kMessage, "fw.bin"},
        {"/dev/zero as keys is a wrong size", link("/dev/zero", "keys.bin"), Op::AddKeys, kMessage,
         "fw.bin"},
        {"firmware a link to its backup",
         [](const fs::path& d) {
             // The image moves to the backup's name and the link leads back to it, so a write
             // through either name would spoil the only copy.
             fs::rename(d / "fw.bin", d / "fw.bin.backup");
             fs::create_symlink("fw.bin.backup", d / "fw.bin");
         },
         Op::AddSettings, 151, "fw.bin.backup"},
        {"firmware a hard link of its backup",
         [](const fs::path& d) { fs::create_hard_link(d / "fw.bin", d / "fw.bin.backup1"); },
         Op::AddKeys, 151, "fw.bin"},
    };
    for (const OddCase& c : table) {
        SCOPED_TRACE(c.name);
        // Clears the last row's files before Write(), which could otherwise block on a FIFO or
        // write through a link. remove_all takes away a link itself, not the device it points to.
        for (const auto& e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
        Write();
        c.make(dir.path());
        // symlink_status does not follow links, so a link swapped for a regular file shows up as a
        // changed type.
        const auto before = fs::symlink_status(dir / "fw.bin").type();
        EXPECT_EQ(RunInChild([&] { return Run(c.op); }), c.outcome);
        if (c.unchanged) {
            EXPECT_TRUE(ReadBytes(dir / c.unchanged) == image);
        }
        EXPECT_EQ(fs::symlink_status(dir / "fw.bin").type(), before);
        EXPECT_TRUE(dir.Leftovers().empty());
    }
    // What was refused above is still what it was.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Hostile, ABlockDeviceIsNeverReplacedOrWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to attach a loop device";
    // As long as a real image, so that its length gives no reason to refuse it.
    const Bytes disk = RandomBytes(ImageSize, 7);
    WriteBytes(dir / "disk.img", disk);
    // losetup prints the device it picked into loop.name in the current folder, which has to be
    // the scratch folder for the read below to find it.
    const std::string attach = "losetup -f --show " + (dir / "disk.img").string() + " >loop.name 2>/dev/null";
    if (std::system(attach.c_str()) != 0)
        GTEST_SKIP() << "no loop device can be attached here";
    std::string device = [&] {
        std::ifstream f(dir / "loop.name");
        std::string s;
        std::getline(f, s);
        return s;
    }();
    fs::remove(dir / "loop.name");
    fs::remove(dir / "fw.bin");
    fs::create_symlink(device, dir / "fw.bin");
    // With a backup to build from, the run has its source, and what stands in the way is the
    // device under the firmware's name.
    WriteBytes(dir / "fw.bin.backup", image);
    EXPECT_EQ(RunInChild([&] { return Run(Op::AddSettings); }), 150);
    // A device named directly, not through a link, is refused alike.
    EXPECT_EQ(RunInChild([&] { return RunCode(Op::AddKeys, device, "data.bin", "keys.bin"); }), 150);
    EXPECT_TRUE(fs::is_block_file(device));
    EXPECT_TRUE(fs::is_symlink(dir / "fw.bin"));
    // Detached before disk.img is compared, so that bytes written through the device would have
    // reached the file. The checks above are EXPECTs, so a failed one still gets here.
    std::system(("losetup -d " + device).c_str());
    EXPECT_TRUE(ReadBytes(dir / "disk.img") == disk);
    EXPECT_TRUE(ReadBytes(dir / "fw.bin.backup") == image);
}

// ---------------------------------------------------------------- limits

TEST_F(Hostile, AWrongSizeFirmwareIsNotCopiedAtAll)
{
    // A gigabyte with nothing in it, as a careless name might find.
    fs::remove(dir / "fw.bin");
    {
        std::ofstream f(dir / "fw.bin", std::ios::binary);
    }
    // Growing the empty file leaves a hole that reads as zeros, so the gigabyte takes up next to
    // no disk space.
    fs::resize_file(dir / "fw.bin", std::uintmax_t{1} << 30);
    long writes = 0;
    sys::OnCall([&](long, const char* call) { writes += std::strcmp(call, "Write") == 0; });
    RecordingLog log;
    Messages messages;
    AddSettings("fw.bin", "data.bin", log, messages.Fn());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"Неправильный файл софта"});
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Делаю BackUp .backup", "Открываю файлы на чтение"}));
    // The log announces the backup before the size is found wrong, so its first line does not mean
    // that a copy exists.
    EXPECT_FALSE(fs::exists(dir / "fw.bin.backup"));
    EXPECT_EQ(fs::file_size(dir / "fw.bin"), std::uintmax_t{1} << 30);
}

} // namespace

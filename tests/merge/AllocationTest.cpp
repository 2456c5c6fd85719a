// A run that cannot have the memory it asks for. The test replaces the
// global allocator, so it is a program of its own: every other test
// allocates as the system does.

#include "tests/merge/HostileSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

namespace fs = std::filesystem;
using namespace brennic;
using namespace brennic::test;

namespace {

// Allocations of at least this many bytes fail while it is not zero.
std::atomic<std::size_t> g_refuseFrom{0};

} // namespace

// The test's own allocator is malloc underneath, new and delete alike.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    const std::size_t limit = g_refuseFrom.load();
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST_F(Hostile, RunningOutOfMemoryLeavesNoTrace)
{
    // Small enough to hit the file buffers, large enough for everything
    // else; and between the two, only the backup copy's buffer.
    for (std::size_t limit : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        for (Op op : kOps) {
            for (bool backupBefore : {false, true}) {
                SCOPED_TRACE(OpName(op) + ", refusing from " + std::to_string(limit) +
                             (backupBefore ? ", backup there" : ", first run"));
                Write();
                fs::remove(BackupOf(op));
                if (backupBefore)
                    WriteBytes(BackupOf(op), image);
                RecordingLog log;
                Messages messages;
                bool refused = false;
                g_refuseFrom = limit;
                try {
                    RunOp(op, "fw.bin", "data.bin", "keys.bin", log, messages);
                } catch (const std::bad_alloc&) {
                    refused = true;
                }
                g_refuseFrom = 0;
                if (!refused) {
                    // Only the copy's buffer was too large, and there was
                    // no copy to make.
                    EXPECT_TRUE(backupBefore && limit > (std::size_t{256} << 10));
                    EXPECT_TRUE(ReadBytes(dir / "fw.bin") == Make(op, image));
                    continue;
                }
                EXPECT_TRUE(ReadBytes(dir / "fw.bin") == image);
                EXPECT_EQ(fs::exists(BackupOf(op)), backupBefore);
                EXPECT_TRUE(dir.Leftovers().empty());
            }
        }
    }
}

} // namespace

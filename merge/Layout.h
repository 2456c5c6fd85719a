#pragma once
// The three kinds of file, known by their sizes alone, and the copy plans
// that build a new firmware image from a source image and the inputs.
//
// Image map (offsets in the image):
//   0x000000-0x00FFFF  key region: the whole key file
//   0x010000-0x01FFFF  passed through from the source image
//   0x020000-0x02004F  head of the settings region: always the source image's
//   0x020050-0x03FFFF  body of the settings region: data file bytes at the
//                      same offsets less 0x20000 (data 0x50-0x1FFFF)
//   0x040000-0x19FFFF  passed through from the source image

#include "merge/Texts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brennic {

inline constexpr std::size_t BlockSize = 16;
inline constexpr std::uint64_t ImageSize = 0x1A0000;   // 106,496 blocks
inline constexpr std::uint64_t DataFileSize = 0x40000; // 16,384 blocks
inline constexpr std::uint64_t KeyFileSize = 0x10000;  // 4,096 blocks

inline constexpr std::uint32_t ImageBlocks = ImageSize / BlockSize;
inline constexpr std::uint32_t DataFileBlocks = DataFileSize / BlockSize;
inline constexpr std::uint32_t KeyFileBlocks = KeyFileSize / BlockSize;

enum class Source : std::uint8_t { Image, Data, Keys };
inline constexpr std::size_t kSourceCount = 3;

// One step: read blocks firstRead..lastRead of `source` (continuing where the
// previous step on that source stopped), append blocks firstWritten..
// lastWritten of them to the output and drop the rest. Dropped blocks are
// read, never skipped by seeking, so every source is read strictly in order.
struct CopyStep {
    const char* status; // line appended before the step, or nullptr
    Source source;
    std::uint32_t firstRead, lastRead;
    std::uint32_t firstWritten, lastWritten;
};

using CopyPlan = std::span<const CopyStep>;

using texts::kAddingKeys;
using texts::kAddingSettings;

// clang-format off
inline constexpr CopyStep AddSettingsPlan[] = {
    // status           source          read           written
    {kAddingSettings, Source::Image,     0,   8196,      0,   8196},
    {nullptr,         Source::Data,      0,   8191,      5,   8191},
    {nullptr,         Source::Image,  8197, 106495,  16384, 106495},
};

inline constexpr CopyStep AddKeysPlan[] = {
    {kAddingKeys,     Source::Keys,      0,   4095,      0,   4095},
    {nullptr,         Source::Image,     0, 106495,   4096, 106495},
};

inline constexpr CopyStep AddKeysAndSettingsPlan[] = {
    {kAddingKeys,     Source::Keys,      0,   4095,      0,   4095},
    {nullptr,         Source::Image,     0,   8196,   4096,   8196},
    {kAddingSettings, Source::Data,      0,   8191,      5,   8191},
    {nullptr,         Source::Image,  8197, 106495,  16384, 106495},
};
// clang-format on

// A plan is sound when every source is read in sequence from its start and
// within its size, every written run lies inside its read run, and the output
// comes to exactly one image.
constexpr bool IsSoundPlan(CopyPlan plan)
{
    std::uint32_t next[kSourceCount] = {0, 0, 0};
    const std::uint32_t size[kSourceCount] = {ImageBlocks, DataFileBlocks, KeyFileBlocks};
    std::uint64_t written = 0;
    for (const CopyStep& s : plan) {
        auto i = static_cast<std::size_t>(s.source);
        if (s.firstRead != next[i] || s.lastRead < s.firstRead || s.lastRead >= size[i])
            return false;
        if (s.firstWritten < s.firstRead || s.lastWritten > s.lastRead ||
            s.lastWritten < s.firstWritten)
            return false;
        next[i] = s.lastRead + 1;
        written += s.lastWritten - s.firstWritten + 1;
    }
    return written == ImageBlocks;
}

static_assert(IsSoundPlan(AddSettingsPlan));
static_assert(IsSoundPlan(AddKeysPlan));
static_assert(IsSoundPlan(AddKeysAndSettingsPlan));

// The image block where block b of a source belongs: the image and the key
// file line up with the image; the data file is laid out as if it began at
// image offset 0x20000.
constexpr std::uint32_t LandingBlock(Source source, std::uint32_t b)
{
    constexpr std::uint32_t dataStart = 0x20000 / BlockSize;
    return (source == Source::Data ? dataStart : 0) + b;
}

// Every written block lands where the image map puts it. A sound plan with
// two steps of the same length swapped is caught here.
constexpr bool LandsInPlace(CopyPlan plan)
{
    std::uint32_t out = 0;
    for (const CopyStep& s : plan) {
        if (out != LandingBlock(s.source, s.firstWritten))
            return false;
        out += s.lastWritten - s.firstWritten + 1;
    }
    return true;
}

// The image offset of the first byte a plan takes from `source`.
constexpr std::uint64_t FirstLanding(CopyPlan plan, Source source)
{
    std::uint64_t out = 0;
    for (const CopyStep& s : plan) {
        if (s.source == source)
            return out * BlockSize;
        out += s.lastWritten - s.firstWritten + 1;
    }
    return ImageSize; // takes nothing from it
}

static_assert(LandsInPlace(AddSettingsPlan));
static_assert(LandsInPlace(AddKeysPlan));
static_assert(LandsInPlace(AddKeysAndSettingsPlan));
// Keys at the start of the image, the settings body after the 80 bytes of
// the settings head that stay the source image's.
static_assert(FirstLanding(AddKeysPlan, Source::Keys) == 0);
static_assert(FirstLanding(AddKeysAndSettingsPlan, Source::Keys) == 0);
static_assert(FirstLanding(AddSettingsPlan, Source::Data) == 0x20050);
static_assert(FirstLanding(AddKeysAndSettingsPlan, Source::Data) == 0x20050);

// ------------------------------------------------------------- image map

enum class RegionRole { Keys, PassThrough, SettingsHead, SettingsBody };

// A stretch of the image that every plan treats alike throughout: each plan
// fills all of it from one source. Offsets in bytes; `end` is one past the
// last byte.
struct Region {
    RegionRole role;
    std::uint64_t start, end;
    // True when some operation fills it from an input rather than from the
    // source image.
    bool written;
};

// The image map at the top of this file, as a table; MatchesPlans holds it
// against the three plans.
// clang-format off
inline constexpr Region ImageMap[] = {
    {RegionRole::Keys,         0x000000, 0x010000,  true},
    {RegionRole::PassThrough,  0x010000, 0x020000,  false},
    {RegionRole::SettingsHead, 0x020000, 0x020050,  false},
    {RegionRole::SettingsBody, 0x020050, 0x040000,  true},
    {RegionRole::PassThrough,  0x040000, ImageSize, false},
};
// clang-format on

inline constexpr CopyPlan kPlans[] = {AddSettingsPlan, AddKeysPlan, AddKeysAndSettingsPlan};

// Whether one step of `plan` writes all of image bytes [start, end), and
// from which source.
constexpr bool OneStepWrites(CopyPlan plan, std::uint64_t start, std::uint64_t end, Source& source)
{
    std::uint64_t out = 0;
    for (const CopyStep& s : plan) {
        const std::uint64_t next = out + (s.lastWritten - s.firstWritten + 1) * BlockSize;
        if (start >= out && start < next) {
            source = s.source;
            return end <= next;
        }
        out = next;
    }
    return false;
}

// A map matches the plans when its regions cover the image in order without
// gap or overlap, no plan changes its source inside a region, and each role
// says what the plans do there: the keys region and the settings body are
// filled from their input by some plan and from no other input by any; the
// settings head and the pass-through regions are always the source image's,
// the head lying where the blocks read from the data file would land if all
// of them were written, a pass-through region outside that; `written` says
// whether some plan fills the region from an input.
constexpr bool MatchesPlans(std::span<const Region> map)
{
    std::uint64_t dataStart = ImageSize, dataEnd = 0;
    for (const CopyPlan plan : kPlans) {
        for (const CopyStep& s : plan) {
            if (s.source != Source::Data)
                continue;
            dataStart = std::min<std::uint64_t>(dataStart, LandingBlock(s.source, s.firstRead) * BlockSize);
            dataEnd = std::max<std::uint64_t>(dataEnd, LandingBlock(s.source, s.lastRead + 1) * BlockSize);
        }
    }
    std::uint64_t at = 0;
    for (const Region& r : map) {
        if (r.start != at || r.end <= r.start)
            return false;
        at = r.end;
        bool fromKeys = false, fromData = false;
        for (const CopyPlan plan : kPlans) {
            Source source = Source::Image;
            if (!OneStepWrites(plan, r.start, r.end, source))
                return false;
            fromKeys |= source == Source::Keys;
            fromData |= source == Source::Data;
        }
        const bool fromInput = fromKeys || fromData;
        if (r.written != fromInput)
            return false;
        switch (r.role) {
        case RegionRole::Keys:
            if (!fromKeys || fromData)
                return false;
            break;
        case RegionRole::SettingsBody:
            if (!fromData || fromKeys)
                return false;
            break;
        case RegionRole::SettingsHead:
            if (fromInput || r.start < dataStart || r.end > dataEnd)
                return false;
            break;
        case RegionRole::PassThrough:
            if (fromInput || (r.start < dataEnd && r.end > dataStart))
                return false;
            break;
        }
    }
    return at == ImageSize;
}

static_assert(MatchesPlans(ImageMap));

} // namespace brennic

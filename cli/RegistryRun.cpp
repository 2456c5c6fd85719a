/*
 * Checks whether a key may go into a firmware and keeps a run's reservation in the key registry in
 * step with its image. Once the registry is open, each call on it goes through With, so that a
 * RegistryError comes out with the registry's place in front. A RegistryWitness borrows its
 * RunRegistry, which must outlive it, and carries one reservation: KeysRead makes it, then
 * ImageInPlace confirms it or RunFailed releases it. One left open is settled by SettlePending,
 * which compares its key with the hash of the image's key region.
 */
#include "cli/RegistryRun.h"

#include "cli/ResultJson.h"
#include "cli/Sha256.h"
#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "merge/Layout.h"

namespace brennic::cli {

RunRegistry::RunRegistry(const std::string& place) : place_(place)
{
    try {
        registry_ = registry::KeyRegistry::Open(place);
        registry_->Require();
    } catch (const registry::RegistryError& e) {
        // place_ is set before this body runs, so Unusable can name the place even when Open
        // itself throws.
        throw Unusable(e.what());
    }
}

registry::RegistryError RunRegistry::Unusable(const std::string& reason) const
{
    return registry::RegistryError("the registry " + place_ + " cannot be used: " + reason);
}

std::string RunRegistry::HeldElsewhere(const std::string& keysName, const std::string& keySha256,
                                       const FirmwareId& firmware)
{
    const std::optional<registry::KeyHolder> holder =
        With([&](registry::KeyRegistry& r) { return r.Holder(keySha256); });
    // A key held by this same firmware is no obstacle. The bytes decide, not the name, which is
    // only for showing.
    if (!holder || holder->firmware == firmware.bytes)
        return {};
    return Refusal(keysName, *holder);
}

std::string RunRegistry::Refusal(const std::string& keysName,
                                 const registry::KeyHolder& holder) const
{
    // KeysRead stores the firmware's name as the unit when a run has none; such a unit is dropped
    // here, so that the name is not told twice.
    const std::string unit = holder.unit.empty() || holder.unit == holder.firmwareName
                                 ? std::string()
                                 : ", unit " + holder.unit;
    if (holder.state == "reserved")
        return keysName + " is reserved for " + holder.firmwareName + unit + " by a run at " +
               holder.station + " since " + holder.time +
               " that has not confirmed it yet (registry " + place_ +
               "); the next run on that firmware settles it. Nothing was changed.";
    return keysName + " was already written into " + holder.firmwareName + unit + " at " +
           holder.station + " on " + holder.time + " (registry " + place_ +
           "); a key file goes into one firmware only. Nothing was changed.";
}

void RunRegistry::SettlePending(const std::string& firmware, const FirmwareId& id)
{
    const std::vector<registry::Reservation> pending =
        With([&](registry::KeyRegistry& r) { return r.Pending(id.bytes); });
    if (pending.empty())
        return;
    // Hashed once, and only when something is pending: the same hash and time serve every
    // reservation in the loop.
    const std::string held = KeyRegionSha256(firmware);
    const std::string now = UtcNow();
    for (const registry::Reservation& reservation : pending)
        With([&](registry::KeyRegistry& r) {
            r.Settle(reservation, !held.empty() && held == reservation.keySha256, now);
        });
}

void RunRegistry::AddRun(const std::string& auditLine, const std::optional<FirmwareId>& firmware)
{
    const std::optional<registry::RunRecord> run = RunRecordOf(auditLine, StationName(), firmware);
    if (run)
        With([&](registry::KeyRegistry& r) { r.AddRun(*run); });
}

RegistryWitness::RegistryWitness(RunRegistry& registry, std::string keysName,
                                 const FirmwareId& firmware, std::string unit)
    : registry_(registry), keysName_(std::move(keysName)), firmware_(firmware),
      unit_(std::move(unit))
{
}

void RegistryWitness::KeysRead(std::span<const unsigned char> keys)
{
    // Set before the reservation is tried, so that KeySha256 answers for a refused run too.
    key_ = Sha256Hex(keys.data(), keys.size());
    registry::KeyRequest request{key_, firmware_.bytes, firmware_.name,
                                 unit_.empty() ? firmware_.name : unit_, StationName(), UtcNow()};
    const registry::ReserveAnswer answer =
        registry_.With([&](registry::KeyRegistry& r) { return r.Reserve(request); });
    if (answer.reserved) {
        reservation_ = answer.reserved;
        return;
    }
    // Another station took the key between the gate's look and now.
    throw KeyRefused(registry_.Refusal(keysName_, *answer.heldBy));
}

void RegistryWitness::ImageInPlace(bool)
{
    if (!reservation_)
        return;
    try {
        registry_.With([&](registry::KeyRegistry& r) { r.Confirm(*reservation_, UtcNow()); });
    } catch (const std::exception& e) {
        // The image is already in place, so the error is kept for ConfirmError instead of ending
        // the run.
        confirmError_ = e.what();
    }
}

void RegistryWitness::RunFailed()
{
    if (!reservation_)
        return;
    try {
        registry_.With([&](registry::KeyRegistry& r) { r.Release(*reservation_); });
    } catch (...) {
        // Left reserved: the next run on this firmware finds the key is not
        // in it and releases it then.
    }
}

std::string KeyRegionSha256(const std::string& firmware)
{
    try {
        InputFile image(firmware);
        // Checked before the region is taken: a file of any other length gives the empty answer,
        // as a file error does.
        if (image.Size() != ImageSize)
            return {};
        const unsigned char* region = image.Peek(KeyFileSize);
        return Sha256Hex(region, KeyFileSize);
    } catch (const EInOutError&) {
        return {};
    }
}

} // namespace brennic::cli

#pragma once
// The key registry as the command line's runs use it: opened once for the
// whole command, looked at by the gate, reserved by the run itself from the
// very bytes it writes (RegistryWitness), and told of every run.

#include "cli/RegistryRecord.h"
#include "merge/Merge.h"
#include "registry/KeyRegistry.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace brennic::cli {

// The environment variable that names a station's registry once, for every
// command that takes --registry and for the window.
inline constexpr const char* kRegistryVariable = "BRENNIC_REGISTRY";

// A run refused by the registry: the key is another firmware's.
struct KeyRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RunRegistry {
public:
    // Opens the registry at `place` and checks its tables. Throws
    // RegistryError: "the registry PLACE cannot be used: REASON".
    explicit RunRegistry(const std::string& place);
    const std::string& Place() const { return place_; }

    // Runs `call` on the registry; a RegistryError leaves it with the
    // registry's place in front of its reason.
    template <class Call>
    auto With(Call&& call) -> decltype(call(std::declval<registry::KeyRegistry&>()))
    {
        try {
            return call(*registry_);
        } catch (const registry::RegistryError& e) {
            throw Unusable(e.what());
        }
    }

    // Why `keysName` (of SHA-256 `keySha256`) may not go into `firmware`,
    // or empty when it may: the text of a refusal.
    std::string HeldElsewhere(const std::string& keysName, const std::string& keySha256,
                              const FirmwareId& firmware);

    // The refusal of `keysName` that `holder` has.
    std::string Refusal(const std::string& keysName, const registry::KeyHolder& holder) const;

    // Under the firmware's lock: settles what runs on `firmware` reserved
    // and never confirmed or released (a run killed in between), from the
    // key the firmware holds now.
    void SettlePending(const std::string& firmware, const FirmwareId& id);

    // Adds the run that `auditLine` records. Throws RegistryError.
    void AddRun(const std::string& auditLine, const std::optional<FirmwareId>& firmware);

    registry::RegistryError Unusable(const std::string& reason) const;

private:
    std::string place_;
    std::unique_ptr<registry::KeyRegistry> registry_;
};

// Reserves the run's key, from the bytes the merge holds, before any of
// the new image is written; confirms it once the image is in place, or
// releases it when the run fails before that.
class RegistryWitness : public KeyWitness {
public:
    RegistryWitness(RunRegistry& registry, std::string keysName, const FirmwareId& firmware,
                    std::string unit);
    // Throws KeyRefused when the key is another firmware's, RegistryError
    // when the registry cannot be used: either way nothing is written.
    void KeysRead(std::span<const unsigned char> keys) override;
    void ImageInPlace(bool durable) override;
    void RunFailed() override;

    // The SHA-256 of the key bytes the run read; empty until it read them.
    const std::string& KeySha256() const { return key_; }
    // Why the reservation could not be confirmed, once the image was in
    // place (the next run on the firmware settles it).
    const std::optional<std::string>& ConfirmError() const { return confirmError_; }

private:
    RunRegistry& registry_;
    std::string keysName_;
    FirmwareId firmware_;
    std::string unit_, key_;
    std::optional<registry::Reservation> reservation_;
    std::optional<std::string> confirmError_;
};

// The SHA-256 of the key region of the image `firmware` holds now (where
// the key file lands whole), or empty when it cannot be read.
std::string KeyRegionSha256(const std::string& firmware);

} // namespace brennic::cli

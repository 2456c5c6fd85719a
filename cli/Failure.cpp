#include "cli/Failure.h"

#include "cli/ExitCodes.h"
#include "io/EInOutError.h"
#include "registry/KeyRegistry.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace brennic::cli {

namespace {

std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

} // namespace

Failure CurrentFailure()
{
    try {
        throw;
    } catch (const EInOutError& e) {
        Failure f{Conclusion::Failed, kExitIO, ErrorBoxText(e.what()), e.ErrorCode(), e.Reason(), e.File()};
        if (f.reason.empty() && f.code == kInvalidFilename)
            f.reason = MissingFolderReason(f.file);
        return f;
    } catch (const registry::RegistryError& e) {
        // The registry's own texts say which registry and why.
        return {Conclusion::Failed, kExitIO, e.what(), std::nullopt, {}, {}};
    } catch (const std::exception& e) {
        return {Conclusion::InternalError, kExitSoftware, ErrorBoxText(e.what()), std::nullopt, {}, {}};
    } catch (...) {
        return {Conclusion::InternalError, kExitSoftware, "An unexpected failure.", std::nullopt, {}, {}};
    }
}

std::string ErrorLine(const std::string& file, const std::string& text)
{
    return "brennic-cli: " + (file.empty() ? std::string() : file + ": ") + text;
}

std::string MissingFolderReason(const std::string& file)
{
    if (file.empty())
        return {};
    const std::filesystem::path folder = PathOf(file).parent_path();
    if (folder.empty())
        return {};
    std::error_code ec;
    const auto st = std::filesystem::status(folder, ec);
    if (st.type() != std::filesystem::file_type::not_found)
        return {};
    const std::u8string text = folder.u8string();
    return "the folder " + std::string(text.begin(), text.end()) + " does not exist";
}

} // namespace brennic::cli

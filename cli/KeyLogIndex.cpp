/*
 * Turns the text of an audit log into an index of which key went into which firmware, and writes
 * the reservation lines that the index reads back. Feed cuts the text into lines and Take sorts
 * each one: a reservation opens an entry in open_, a settling line or the run's own result closes
 * it, and a key that was written lands in writes_. HeldElsewhere and OpenOn answer from those two
 * maps, so they know only what was fed before the call. ReservationRecord and SettledRecord must
 * keep the field names that Take looks up.
 */
#include "cli/KeyLogIndex.h"

#include "cli/Host.h"
#include "cli/Output.h"
#include "cli/ResultJson.h"
#include "Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace brennic::cli {

namespace {

using Json = nlohmann::json;

// The pointer leads into `object` and lasts no longer than it. Null for anything but an object
// lets callers probe a foreign line, or one that failed to parse, without checking first.
const Json* Member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing member and one of another type both come back empty, so callers test for emptiness
// alone and get no exception from a malformed record.
std::string Text(const Json& object, const char* key)
{
    const Json* value = Member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A name's exact bytes: from its hex where the record has one (a name
// that is not UTF-8 is written with U+FFFD, which other names may share).
std::string Exact(const Json& object, const char* text, const char* hex)
{
    if (const std::optional<std::string> bytes = BytesOfHex(Text(object, hex)))
        return *bytes;
    return Text(object, text);
}

// The firmware of a record, as far as the record tells: its real path (links
// resolved) where the record has one, else its absolute name, else its
// name joined with the working folder, else the name as written (a
// relative name of an older record then never matches: the safe side).
std::string FirmwareOf(const Json& result, const Json& entry)
{
    if (std::string real = Exact(entry, "real_path", "real_path_hex"); !real.empty())
        return real;
    if (std::string path = Exact(entry, "path", "path_hex"); !path.empty())
        return path;
    const std::string name = Text(entry, "name");
    const std::string folder = Text(result, "working_folder");
    if (folder.empty() || name.empty())
        return name;
    try {
        namespace fs = std::filesystem;
        // Built from u8string so that the bytes are read as UTF-8 on Windows too, not in its code
        // page. "/srv/a" with "../fw.bin" gives "/srv/fw.bin"; an absolute name replaces the
        // folder.
        const fs::path joined = (fs::path(std::u8string(folder.begin(), folder.end())) /
                                 fs::path(std::u8string(name.begin(), name.end())))
                                    .lexically_normal();
        const std::u8string text = joined.u8string();
        return std::string(text.begin(), text.end());
    } catch (...) {
        return name;
    }
}

Json Head()
{
    // User and host are looked up once per process and reused; the time is taken anew for each
    // record.
    static const std::string user = CurrentUser();
    static const std::string host = HostName();
    return {{"schema", kJsonSchema}, {"time", UtcNow()}, {"user", user}, {"host", host},
            {"program", "brennic-cli"}, {"version", kVersion}};
}

} // namespace

std::string RecordedFirmware(const Json& result)
{
    const Json* files = Member(result, "files");
    if (!files || !files->is_array())
        return {};
    for (const Json& entry : *files)
        if (Text(entry, "role") == "firmware")
            return FirmwareOf(result, entry);
    return {};
}

std::string RecordedKeys(const Json& result)
{
    if (std::string own = Text(result, "keys_sha256"); !own.empty())
        return own;
    const Json* files = Member(result, "files");
    if (!files || !files->is_array())
        return {};
    // A keys entry without "before" is passed over, but the first one that has it decides, even
    // when its sha256 is missing and the answer is empty.
    for (const Json& entry : *files)
        if (Text(entry, "role") == "keys")
            if (const Json* before = Member(entry, "before"))
                return Text(*before, "sha256");
    return {};
}

bool IsKeyWrite(const Json& result)
{
    const std::string op = Text(result, "operation");
    return (op == "add-keys" || op == "add-keys-and-settings") && Text(result, "outcome") == "done";
}

void KeyLogIndex::Feed(std::string_view text)
{
    // Counts the bytes of an unfinished line as well, because partial_ holds them: the next text
    // must begin right after them. Feeding "ab\ncd" and then "ef\n" takes "ab" and "cdef", and
    // Fed() goes from 5 to 8.
    fed_ += text.size();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            partial_.append(text.substr(start));
            return;
        }
        // A line that lies whole in `text` is parsed in place; only one split between calls is
        // pieced together in partial_.
        if (partial_.empty()) {
            Take(text.substr(start, end - start));
        } else {
            partial_.append(text.substr(start, end - start));
            Take(partial_);
            partial_.clear();
        }
        start = end + 1;
    }
}

void KeyLogIndex::Take(std::string_view line)
{
    // With exceptions off, a bad line parses to a discarded value, which is no object, so each
    // Member lookup below gives null and the line is dropped.
    const Json record = Json::parse(line, nullptr, false);
    if (const Json* r = Member(record, "reservation")) {
        const std::string token = Text(*r, "token");
        if (!token.empty())
            open_[token] = {Text(*r, "keys_sha256"), Exact(*r, "firmware", "firmware_hex"),
                            Text(record, "time")};
        return;
    }
    if (const Json* s = Member(record, "settled")) {
        const auto it = open_.find(Text(*s, "token"));
        // The token is unknown or already closed, so there is nothing left to settle.
        if (it == open_.end())
            return;
        const Json* written = Member(*s, "written");
        // The write gets the reservation's time, not that of the settling line. Without a true
        // "written" the reservation is closed and no write is counted.
        if (written && written->is_boolean() && written->get<bool>())
            AddWrite(it->second.keySha256, it->second.firmware, it->second.time);
        // Erased only after AddWrite, which is handed references into this entry.
        open_.erase(it);
        return;
    }
    const Json* result = Member(record, "result");
    if (!result)
        return;
    // The run's own record closes its reservation, whatever its outcome:
    // a write that was done is the record's own to tell.
    if (const std::string token = Text(*result, "reservation"); !token.empty())
        open_.erase(token);
    if (!IsKeyWrite(*result))
        return;
    // A write into a firmware the record does not name counts as another
    // firmware's: the safe side.
    if (const std::string key = RecordedKeys(*result); !key.empty())
        AddWrite(key, RecordedFirmware(*result), Text(record, "time"));
}

void KeyLogIndex::AddWrite(const std::string& key, const std::string& firmware,
                           const std::string& time)
{
    auto& into = writes_[key];
    // Entries stay in log order, one for each firmware: writes into A, B and A again leave A, B,
    // with A's first time.
    if (std::none_of(into.begin(), into.end(),
                     [&](const EarlierWrite& w) { return w.firmware == firmware; }))
        into.push_back({time, firmware});
}

std::optional<EarlierWrite> KeyLogIndex::HeldElsewhere(const std::string& keysSha256,
                                                       const std::string& firmware) const
{
    // Finished writes go before reservations. With A and B on record, asking for A yields B, and
    // asking for C yields A.
    if (const auto it = writes_.find(keysSha256); it != writes_.end())
        for (const EarlierWrite& w : it->second)
            if (w.firmware != firmware)
                return w;
    // Walked in token order, so among several matching reservations the one returned need not be
    // the earliest.
    for (const auto& [token, r] : open_)
        if (r.keySha256 == keysSha256 && r.firmware != firmware)
            return EarlierWrite{r.time, r.firmware, true};
    return std::nullopt;
}

std::vector<OpenReservation> KeyLogIndex::OpenOn(const std::string& firmware) const
{
    std::vector<OpenReservation> open;
    for (const auto& [token, r] : open_)
        if (r.firmware == firmware)
            open.push_back({token, r.keySha256});
    return open;
}

std::string ReservationRecord(const std::string& token, const std::string& keysSha256,
                              const std::string& firmware)
{
    Json reservation = {{"token", token}, {"keys_sha256", keysSha256}, {"firmware", firmware}};
    // The plain name loses bytes that are not UTF-8 when dumped; the hex keeps them, and Exact
    // prefers it on reading back.
    if (const std::string hex = HexOfNonUtf8(firmware); !hex.empty())
        reservation["firmware_hex"] = hex;
    Json record = Head();
    record["reservation"] = std::move(reservation);
    // No indent keeps the record on one line, as Feed needs, and the line end is not included. The
    // replace handler writes U+FFFD for bad UTF-8, where the default would throw.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string SettledRecord(const std::string& token, bool written)
{
    Json record = Head();
    record["settled"] = {{"token", token}, {"written", written}};
    return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace brennic::cli

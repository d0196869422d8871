/*
 * Reads, writes and updates the cloud credential kept in "cloud.json". Loading tries the file
 * first and takes the configuration's three values when the file is missing or unusable. Storing
 * goes the other way: the values are trimmed, written to the file and then made the live
 * credential, under one mutex. Trimming happens on both paths, so the file and the running service
 * see values in the same form.
 */
#include "state/cloud.h"

#include "base/error.h"
#include "json/strict_reader.h"
#include "base/logging.h"
#include "base/paths.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

namespace murvello_service::cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "murvello_service::cloud";
// Storing a credential is the pipe request's work; its records carry its target.
constexpr std::string_view kPipeTarget = "murvello_service::ipc::pipe_server";

std::optional<std::string> trim_value(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return config::trimmed(*v);
}

std::string json_value(const std::optional<std::string>& v) {
    // Invalid UTF-8 cannot reach here through the pipe; the lossy form keeps
    // the writer from failing on a value that came from elsewhere.
    return v ? nlohmann::json(config::utf8_lossy(*v)).dump() : std::string("null");
}

// Serialises set_cloud_config stores so that the file and the live credential
// end up holding the same values.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// The values are given by position, so their order must match the fields of CloudSettings.
CloudSettings normalize_settings(const CloudSettings& s) {
    return CloudSettings{trim_value(s.supabase_url), trim_value(s.supabase_anon_key), trim_value(s.device_token)};
}

CloudSettings settings_from_config(const config::ServiceConfig& c) {
    return normalize_settings(CloudSettings{c.supabase_url, c.supabase_anon_key, c.device_token});
}

// The three keys are written even when a value is none, which becomes null and reads back as none.
std::string serialize_settings(const CloudSettings& settings) {
    const CloudSettings s = normalize_settings(settings);
    return "{\n  \"supabase_url\": " + json_value(s.supabase_url) + ",\n  \"supabase_anon_key\": " +
           json_value(s.supabase_anon_key) + ",\n  \"device_token\": " + json_value(s.device_token) + "\n}";
}

// Throws ServiceError for every fault it finds and leaves the values untrimmed; load_settings()
// trims them afterwards.
CloudSettings parse_settings(std::string_view text) {
    json::CaptureReader root;
    try {
        json::read(text, root);
    } catch (const json::ReadError& e) {
        throw ServiceError(e.what());
    }
    if (!root.is_object()) throw ServiceError("cloud.json não contém um objeto");
    CloudSettings out;
    std::set<std::string> seen;
    for (const auto& [key, value] : root.members) {
        std::optional<std::string>* slot = nullptr;
        if (key == "supabase_url") {
            slot = &out.supabase_url;
        } else if (key == "supabase_anon_key") {
            slot = &out.supabase_anon_key;
        } else if (key == "device_token") {
            slot = &out.device_token;
        } else {
            // Unknown keys are skipped before the repeat test, so they may hold any type and occur
            // more than once.
            continue;
        }
        // The set records that a key occurred, which the slot cannot show: in {"device_token":
        // null, "device_token": "x"} the slot is still none at the second key, yet the document is
        // refused.
        if (!seen.insert(key).second) throw ServiceError("campo repetido `" + key + "`");
        if (value.is_null()) {
            *slot = std::nullopt;
        } else if (value.is_string()) {
            *slot = value.get<std::string>();
        } else {
            throw ServiceError("campo `" + key + "` não é texto nem null");
        }
    }
    return out;
}

CloudSettings load_settings(const fs::path& data_dir, const config::ServiceConfig& config) {
    const fs::path file = data_dir / paths::kCloudFile;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved at once, because the exists() call below may change errno.
        const int err = errno;
        std::error_code exists_ec;
        // Silent only when the file is really absent. If it exists, or its existence cannot be
        // determined, for instance for lack of permission on the folder, the failure is logged.
        if (fs::exists(file, exists_ec) || (exists_ec && exists_ec != std::errc::no_such_file_or_directory)) {
            logging::warn(kTarget, "falha ao ler cloud.json",
                          {{"arquivo", file}, {"error", logging::display(std::system_category().message(err))}});
        }
        return settings_from_config(config);
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        logging::warn(kTarget, "falha ao ler cloud.json",
                      {{"arquivo", file}, {"error", logging::display("erro de leitura")}});
        return settings_from_config(config);
    }
    if (!config::is_valid_utf8(bytes)) {
        // Text that is not UTF-8 cannot be read as text at all.
        logging::warn(kTarget, "falha ao ler cloud.json",
                      {{"arquivo", file}, {"error", logging::display("stream did not contain valid UTF-8")}});
        return settings_from_config(config);
    }
    try {
        // One bad field rejects the whole file, so values from the file and the configuration are
        // not combined.
        return normalize_settings(parse_settings(bytes));
    } catch (const ServiceError& e) {
        logging::error(kTarget, "cloud.json ilegível; usando config.json/env",
                       {{"arquivo", file}, {"error", logging::display(e.what())}});
        return settings_from_config(config);
    }
}

// Turns the file error into a ServiceError, the type store_cloud_config() catches to log the
// failure.
void write_settings_file(const fs::path& data_dir, const CloudSettings& settings) {
    try {
        paths::write_file_atomic(data_dir / paths::kCloudFile, serialize_settings(settings));
    } catch (const paths::FileError& e) {
        throw ServiceError(e.code().message());
    }
}

// Looks at the configuration alone: a name can be listed here although "cloud.json" supplies its
// value.
std::vector<std::string> missing_from_config(const config::ServiceConfig& config) {
    const CloudSettings s = settings_from_config(config);
    std::vector<std::string> missing;
    if (!s.supabase_url) missing.emplace_back("SUPABASE_URL");
    if (!s.supabase_anon_key) missing.emplace_back("SUPABASE_ANON_KEY");
    if (!s.device_token) missing.emplace_back("DEVICE_TOKEN");
    return missing;
}

void warn_if_config_incomplete(const config::ServiceConfig& config) {
    const auto missing = missing_from_config(config);
    if (missing.empty()) return;
    std::string list = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i) list += ", ";
        // Two missing names give ["SUPABASE_URL", "DEVICE_TOKEN"].
        list += "\"" + missing[i] + "\"";
    }
    list += "]";
    logging::warn("murvello_service::service",
                  "sem configuração de nuvem; o serviço opera offline (o bloqueio não depende de rede)",
                  {{"faltando", logging::display(list)}});
}

void store_cloud_config(state::ServiceState& state, const CloudSettings& next) {
    const CloudSettings normalized = normalize_settings(next);
    // Held over both the file write and the live update. Otherwise, of two calls A and B, the file
    // could end with B's values and the service with A's.
    std::lock_guard serial(store_mutex());
    try {
        write_settings_file(state.config.data_dir, normalized);
    } catch (const ServiceError& e) {
        logging::error(kPipeTarget, "não foi possível gravar cloud.json", {{"error", logging::display(e.what())}});
        // Leaves before the live update, so a failed write keeps the earlier credential in use and
        // the caller learns of it.
        throw;
    }
    state::set_cloud_credential(state, normalized);
    // Records only whether the credential is complete, not its values, which must stay out of the
    // log.
    logging::info(kPipeTarget, "credencial de nuvem atualizada pelo pipe", {{"configurado", normalized.complete()}});
}

}  // namespace murvello_service::cloud

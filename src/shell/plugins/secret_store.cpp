/*
 * Each operation opens its own connection to the Secret Service, describes the wanted items by
 * attributes, makes its blocking libsecret call and drops the connection again. Loading and
 * clearing match on the service attribute without a key, so they reach all items of this store,
 * while setting and deleting add the key to single out one. The service, item and secret
 * references are released by hand on the way out; the error and the attribute table are freed by
 * small guard structs.
 */
#include "shell/plugins/secret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace shell::plugins {

namespace {
constexpr std::string_view log_target = "plim_tv::shell::secrets";

// Storing, searching and deleting share this one schema. With no flags set, libsecret matches its
// name along with the attributes, so renaming it would put items already stored out of reach.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "tv.plim.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// A GLib call fills `e` only when it fails and expects it to be null beforehand, so each call gets
// a fresh Error.
struct Error {
    GError* e = nullptr;
    ~Error() { g_clear_error(&e); }
    std::string text() const { return e ? e->message : "unknown error"; }
};

struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    // The table frees its names and values with g_free, hence the copies; g_strndup also adds the
    // terminating NUL that a string_view may lack.
    void add(const char* name, std::string_view value) {
        g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
    }
};

std::string unavailable(const std::string& why) {
    return "OTHER:the system credential store (Secret Service) is unavailable: " + why;
}

constexpr int max_load_attempts = 5;

// The item went away between the search and the read of its secret: the keyring answers a call
// on a path it no longer has as an unknown method (or object).
bool is_gone(const GError* e) {
    return g_error_matches(e, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Only the Secret Service on the bus, never a file store in its place.
core::Result<SecretService*> connect() {
    Error err;
    // On success the caller owns this reference and has to unref it on each of its ways out.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!s) return core::fail(unavailable(err.text()));
    return s;
}
}  // namespace

core::Result<std::map<std::string, std::string>> SecretStore::load_all() {
    auto service = connect();
    if (!service) return core::fail(service.error());
    Attributes attrs;
    attrs.add("service", service_);
    GList* items = nullptr;
    // An item found by the search may be deleted before its secret is read (another window
    // rewriting its secrets): search again rather than fail the whole load.
    for (int attempt = 1;; ++attempt) {
        Error err;
        items = secret_service_search_sync(
            *service, schema(), attrs.table,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &err.e);
        if (!err.e) break;
        // With a limit of 5, attempts 1 to 4 search again when an item is gone. A fifth such
        // failure, or another kind of error at once, ends the load.
        if (attempt < max_load_attempts && is_gone(err.e)) continue;
        g_object_unref(*service);
        return core::fail(unavailable(err.text()));
    }
    std::map<std::string, std::string> out;
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        GHashTable* a = secret_item_get_attributes(item);
        const char* key = a ? static_cast<const char*>(g_hash_table_lookup(a, "key")) : nullptr;
        SecretValue* value = secret_item_get_secret(item);
        // An item without a key attribute is passed over silently. One whose secret could not be
        // had is logged, and the load still succeeds with that key left out.
        if (key && value) {
            gsize len = 0;
            const gchar* bytes = secret_value_get(value, &len);
            out[key] = std::string(bytes, len);
        } else if (key) {
            core::log::warn(log_target, "[secrets] the secret of {} stays locked", key);
        }
        if (value) secret_value_unref(value);
        if (a) g_hash_table_unref(a);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(*service);
    return out;
}

core::Status SecretStore::set(std::string_view key, std::string_view value) {
    auto service = connect();
    if (!service) return core::fail(service.error());
    Attributes attrs;
    attrs.add("service", service_);
    attrs.add("key", key);
    SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    std::string label = fmt::format("{} ({})", core::paths::product_name, key);
    Error err;
    // libsecret updates an item whose attributes already match, so setting a key twice leaves one
    // item with the later value.
    gboolean ok = secret_service_store_sync(*service, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            v, nullptr, &err.e);
    secret_value_unref(v);
    g_object_unref(*service);
    if (!ok) return core::fail("OTHER:the secret could not be stored: " + err.text());
    return {};
}

core::Status SecretStore::remove(std::string_view key) {
    auto service = connect();
    if (!service) return core::fail(service.error());
    Attributes attrs;
    attrs.add("service", service_);
    attrs.add("key", key);
    Error err;
    // The boolean result is also false when nothing matched, so failure is read from the error
    // instead: deleting an absent key succeeds.
    secret_service_clear_sync(*service, schema(), attrs.table, nullptr, &err.e);
    g_object_unref(*service);
    if (err.e) return core::fail("OTHER:the secret could not be deleted: " + err.text());
    return {};
}

core::Status SecretStore::clear() {
    auto service = connect();
    if (!service) return core::fail(service.error());
    Attributes attrs;
    attrs.add("service", service_);
    Error err;
    // Clearing a store that holds nothing succeeds too, for the same reason as in remove.
    secret_service_clear_sync(*service, schema(), attrs.table, nullptr, &err.e);
    g_object_unref(*service);
    if (err.e) return core::fail("OTHER:the secrets could not be deleted: " + err.text());
    return {};
}

}  // namespace shell::plugins

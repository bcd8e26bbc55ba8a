/*
 * Keeps binary secrets in the desktop's Secret Service through blocking libsecret calls. The
 * shared store opens an entry for a (service, user) pair, and that entry builds the same two
 * attributes for writing and for reading, which is how read finds what store saved. Failures
 * arrive as GError objects, and take_error turns them into text and frees them.
 */
#include "vault/secret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace vault {

namespace {

// Generic attributes, the ones credential libraries commonly use for (service, user) entries.
const SecretSchema* schema() {
    // DONT_MATCH_NAME makes lookups compare the attributes alone, so an item saved under another
    // schema name with the same service and username is found too. The null name ends the
    // attribute list.
    static const SecretSchema s = {
        "tv.plim.desktop.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of the error: the message is copied before the free, and a null error gives
// "unknown error".
std::string take_error(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

// The table stores bare pointers and copies nothing, so both strings must outlive it. The callers
// pass the entry's own members and keep the table local to one call.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& user)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

class LibsecretEntry final : public SecretEntry {
public:
    // Takes over the caller's reference to the service, which the destructor gives back.
    LibsecretEntry(SecretService* service, std::string name, std::string user)
        : service_(service), name_(std::move(name)), user_(std::move(user)) {}
    ~LibsecretEntry() override { g_object_unref(service_); }

    core::Status store(std::span<const std::uint8_t> secret) override {
        Attributes attrs(name_, user_);
        // The length is passed explicitly, so a secret may contain zero bytes.
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* err = nullptr;
        const std::string label = fmt::format("{} - {}", name_, user_);
        gboolean ok = secret_service_store_sync(service_, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &err);
        // Released before the result is examined, so both outcomes free it.
        secret_value_unref(value);
        if (!ok) return core::fail(take_error(err));
        return {};
    }

    SecretRead read() override {
        Attributes attrs(name_, user_);
        GError* err = nullptr;
        SecretValue* value = secret_service_lookup_sync(service_, schema(), attrs.table, nullptr, &err);
        // The error has to be tested first: a null value alone means that no item matched, which
        // is SecretMissing and not a failure.
        if (err) return SecretFailure{take_error(err)};
        if (!value) return SecretMissing{};
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        // The bytes belong to the value, so they are copied out before it is released.
        std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(bytes),
                                      reinterpret_cast<const std::uint8_t*>(bytes) + len);
        secret_value_unref(value);
        return out;
    }

private:
    SecretService* service_;
    std::string name_;
    std::string user_;
};

class LibsecretStore final : public SecretStore {
public:
    core::Result<std::unique_ptr<SecretEntry>> open(const std::string& service, const std::string& user) override {
        GError* err = nullptr;
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
        if (!svc) return core::fail(take_error(err));
        return std::unique_ptr<SecretEntry>(std::make_unique<LibsecretEntry>(svc, service, user));
    }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
    static auto store = std::make_shared<LibsecretStore>();
    return store;
}

}  // namespace vault

/*
 * Removes stored secrets through libsecret by matching two attributes, and reports failure only
 * when the service cannot be reached or gives an error.
 */
#include "keyring_helper.hpp"

#include <libsecret/secret.h>

namespace vault::test {

bool clear_secret(const std::string& service, const std::string& user) {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!svc) {
        g_clear_error(&err);
        return false;
    }
    // The table has no destroy functions and only borrows the strings, so they must outlive the
    // clear call.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    secret_service_clear_sync(svc, nullptr, attrs, nullptr, &err);  // false also when nothing matched
    bool ok = err == nullptr;
    g_clear_error(&err);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    return ok;
}

}  // namespace vault::test

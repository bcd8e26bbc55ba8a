/*
 * Finds the vault's device key, creates it on first use and moves it from a file into the
 * credential store when the store proves able to return it. DeviceKeys::get caches the result of
 * lookup under one mutex; lookup chooses between file and store by the marker in the vault
 * directory. Without the marker the file is authoritative and a missing key is generated; with it,
 * only the store's key is used and its absence is an error.
 */
#include "vault/device_key.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "vault/io.hpp"
#include "vault/vault_dir.hpp"

namespace vault {

namespace fs = std::filesystem;

namespace {

// Moves a leftover key file out of the way without overwriting anything: "device.key.old",
// "device.key.old.1", ...
void set_leftover_aside(const fs::path& key_file) {
    for (int i = 0; i < 1000; ++i) {
        auto target = key_file;
        target += i == 0 ? std::string(".old") : ".old." + std::to_string(i);
        // RENAME_NOREPLACE makes the test for a taken name and the rename one atomic step: a taken
        // name gives EEXIST and the next suffix is tried. Any other error leaves the key file
        // where it is.
        if (::renameat2(AT_FDCWD, key_file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            core::log::warn(log_target, "[vault] a device.key that differs from the stored key was kept as {}",
                            target.filename().string());
            return;
        }
        if (errno != EEXIST) {
            core::log::warn(log_target, "[vault] cannot set aside a device.key that differs from the stored key: {}",
                            io::error_text(errno));
            return;
        }
    }
}

bool file_equals_key(const fs::path& key_file, const Key& key) {
    auto bytes = io::read_file(key_file, false);
    return bytes && bytes->size() == key.size() &&
           std::equal(key.begin(), key.end(), reinterpret_cast<const std::uint8_t*>(bytes->data()));
}

}  // namespace

std::string store_service_name() { return fmt::format("{}.vault", core::paths::app_identifier); }

// Copies valid UTF-8 sequences unchanged and puts U+FFFD in place of each byte that does not start
// one. Pure ASCII paths come out as they went in.
std::string store_user_name(const fs::path& dir) {
    const std::string& raw = dir.native();
    std::string out;
    out.reserve(raw.size());
    auto bytes = reinterpret_cast<const unsigned char*>(raw.data());
    std::size_t i = 0;
    const std::size_t n = raw.size();
    while (i < n) {
        unsigned char c = bytes[i];
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or a byte
        // that cannot lead. Each further byte must then look like 10xxxxxx.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (bytes[i + k] & 0xc0) == 0x80;
        if (ok && len > 1) {
            // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask
            // 0x1f, so cp is 3, then 3 << 6 | 0x29 = 0xe9.
            std::uint32_t cp = c & (0xff >> (len + 1));
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3f);
            const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, surrogates and values past U+10FFFF. C0 AF decodes to 0x2f,
            // which is below the two-byte minimum of 0x80.
            ok = cp >= min[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (ok) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xef\xbf\xbd";
            // Advances by one byte, not by the claimed length, so valid characters behind a broken
            // lead byte are kept.
            ++i;
        }
    }
    return out;
}

core::Result<Key> load_or_create_key(const fs::path& key_file) {
    auto bytes = io::read_file(key_file, false);
    if (bytes) {
        if (bytes->size() == Key{}.size()) {
            Key key;
            std::copy(bytes->begin(), bytes->end(), key.begin());
            wipe({reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size()});
            return key;
        }
        core::log::warn(log_target, "[vault] the device key is damaged; keeping it as device.key.damaged");
        // The damaged file is renamed before a new key is written to its path; if the rename
        // fails, the function returns instead of overwriting it.
        auto damaged = io::with_extension(key_file, "key.damaged");
        if (::rename(key_file.c_str(), damaged.c_str()) != 0)
            return core::fail("cannot set the damaged device key aside: " + io::error_text(errno));
    } else if (bytes.error().err != ENOENT) {
        // Only a file that does not exist leads to a new key. After any other read error the real
        // key may still be there, and replacing it would make everything sealed under it
        // unreadable.
        return core::fail("cannot read the device key: " + bytes.error().text);
    }
    Key key = random_key();
    if (auto st = io::write_atomically(key_file, key, 0600); !st)
        return core::fail("cannot store the device key: " + st.error());
    return key;
}

std::variant<Key, SecretMissing, SecretFailure> device_key_from_store(SecretEntry& entry) {
    auto read = entry.read();
    if (auto* missing = std::get_if<SecretMissing>(&read)) return *missing;
    if (auto* failure = std::get_if<SecretFailure>(&read)) return *failure;
    auto& bytes = std::get<std::vector<std::uint8_t>>(read);
    if (bytes.size() != Key{}.size()) {
        wipe(bytes);
        return SecretFailure{"the stored key is damaged"};
    }
    Key key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    wipe(bytes);
    return key;
}

core::Result<Key> DeviceKeys::get(const std::function<core::Result<fs::path>()>& vault_dir) {
    std::lock_guard lock(mu_);
    if (cached_) return *cached_;
    auto dir = vault_dir();
    if (!dir) return core::fail(dir.error());
    auto key = lookup(*dir);
    // Only a success is cached, so a failed lookup is repeated by the next caller.
    if (key) cached_ = *key;
    return key;
}

void DeviceKeys::forget() {
    std::lock_guard lock(mu_);
    if (cached_) wipe(*cached_);
    cached_.reset();
}

core::Result<Key> DeviceKeys::lookup(const fs::path& dir) {
    const auto key_file = dir / key_file_name;
    const auto marker = dir / in_store_marker_name;
    const bool moved = io::exists(marker);

    auto entry = store_->open(store_service_name(), store_user_name(dir));
    if (!entry) {
        // After the move the key exists only in the store: a new file key would make every
        // download of this vault unreadable once the store is back.
        if (moved) return core::fail("the password store is unavailable: " + entry.error());
        core::log::warn(log_target, "[vault] no password store ({}); the device key stays in a file", entry.error());
        return load_or_create_key(key_file);
    }

    if (!moved) {
        auto key = load_or_create_key(key_file);
        if (!key) return key;
        if (auto st = (*entry)->store(*key); !st) {
            core::log::warn(log_target, "[vault] the password store refused the device key ({}); it stays in a file",
                            st.error());
            return key;
        }
        // A successful store() is not enough to give up the file: the key is read back and
        // compared first.
        auto back = device_key_from_store(**entry);
        auto* stored = std::get_if<Key>(&back);
        bool moved_now = false;
        if (stored && *stored == *key) {
            auto m = io::File::open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
            // The marker is created before the file is deleted. If the process ends in between,
            // the next lookup reads the store and removes the leftover file. In the reverse order
            // it would find neither file nor marker, generate a new key and store that over the
            // old one.
            if (m && ::unlink(key_file.c_str()) == 0) moved_now = true;
        }
        if (stored) wipe(*stored);
        if (!moved_now)
            core::log::warn(log_target, "[vault] the password store did not give the device key back; it stays in a file");
        return key;
    }

    auto stored = device_key_from_store(**entry);
    if (std::holds_alternative<SecretMissing>(stored)) return core::fail("the download key is gone from the password store");
    if (auto* f = std::get_if<SecretFailure>(&stored)) return core::fail("the password store is unavailable: " + f->text);
    const Key& key = std::get<Key>(stored);
    // A key file beside the marker is a leftover. It is deleted only when it equals the stored
    // key; a different one is kept under another name, since it may be the sole copy of some other
    // key.
    if (io::exists(key_file)) {
        if (file_equals_key(key_file, key))
            io::remove_quietly(key_file);
        else
            set_leftover_aside(key_file);
    }
    return key;
}

DeviceKeys& device_keys() {
    static DeviceKeys* keys = new DeviceKeys(secret_service_store());  // lives until the process ends
    return *keys;
}

core::Result<Key> device_key() { return device_keys().get(vault_dir); }

}  // namespace vault

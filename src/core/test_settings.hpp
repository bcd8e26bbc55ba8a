#pragma once
// Settings that only test builds (-DPLIM_TEST_SETTINGS=ON) take from the environment. Release
// builds answer "none" for every one of them.

#include <optional>
#include <string>

namespace core::test_settings {

// PLIM_TV_TEST_CA: a PEM CA file trusted in addition to the system store (the local portal's CA).
std::optional<std::string> extra_ca_file();

// PLIM_TV_TEST_VAULT_RETRY_SECOND_MS: what one second of a download's retry delay lasts, so that
// end-to-end tests reach the offline state without minutes of waiting.
std::optional<long> vault_retry_second_ms();

}  // namespace core::test_settings

/*
 * Tries the custom path first and then the candidates in their order, awaiting one probe at a time
 * and returning at the first that passes.
 */
#include "converter/resolve.hpp"

#include "external_player/validate_arg.hpp"

namespace converter {

namespace asio = boost::asio;

asio::awaitable<Resolution> resolve(std::optional<std::string> custom, std::vector<std::string> candidates, Probe probe) {
    Resolution r;
    if (custom) {
        if (auto bad = external_player::validate_converter_path(*custom)) {
            r.custom_error = std::move(*bad);
        } else if (auto got = co_await probe(*custom)) {
            r.choice = Choice{Choice::custom, std::move(*custom), std::move(*got)};
            co_return r;
        } else {
            // Kept even when a candidate is chosen below, so a result can carry both a choice and
            // the reason the custom path was passed over.
            r.custom_error = std::move(got.error());
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (auto got = co_await probe(candidates[i])) {
            r.choice = Choice{i, std::move(candidates[i]), std::move(*got)};
            co_return r;
        }
    }
    co_return r;
}

}  // namespace converter

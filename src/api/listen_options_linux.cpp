/*
 * Answers yes, so HttpsListener::listen sets address reuse before binding.
 */
#include "api/listen_options.hpp"

namespace vantiro {

bool reuseAddressOnListen() { return true; }

}  // namespace vantiro

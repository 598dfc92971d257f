/*
 * Answers no, so HttpsListener::listen leaves address reuse unset.
 */
#include "api/listen_options.hpp"

namespace vantiro {

bool reuseAddressOnListen() { return false; }

}  // namespace vantiro

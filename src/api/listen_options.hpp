// Socket options of the listening socket that differ by platform.
#pragma once

namespace vantiro {

// Linux: SO_REUSEADDR lets a restarted agent bind over connections in
// TIME_WAIT. Windows: never, since there it lets another socket take the port.
bool reuseAddressOnListen();

}  // namespace vantiro

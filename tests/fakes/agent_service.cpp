#include "server.hpp"

namespace fakes {

void register_agent_service(Router&, Context&) {}

}  // namespace fakes

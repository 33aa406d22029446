#pragma once
// libprotobuf writes lines of its own, for example an ERROR line for every
// message with invalid UTF-8 in a string field, which any client can send at
// will. Routed here, they keep protobuf's format but collapse when repeated.

namespace vorlo {

void route_protobuf_logs();

}  // namespace vorlo

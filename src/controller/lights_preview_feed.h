#pragma once
// Feeds a viewer the frames of one lights connection, at most 30 a second;
// when the viewer is slower, the newest frame wins. Ends when the lights
// stop or the viewer is gone.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "graph/lights/lights_connection.h"
#include "src/viewer/viewer.h"

namespace vorlo {

boost::asio::awaitable<void> run_lights_preview_feed(std::shared_ptr<LightsConnection> connection,
                                                     ViewerInbox::Sender viewer);

}  // namespace vorlo

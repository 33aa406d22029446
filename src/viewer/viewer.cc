/*
 * Copies a viewer's instance record out under that record's shared lock.
 */
#include "src/viewer/viewer.h"

#include <mutex>

namespace vorlo {

proto::grpc::InstanceInfo Viewer::info() const {
  std::shared_lock lock(instance->mutex);
  return instance->value;
}

}  // namespace vorlo

#pragma once
// The descriptor fields every device object fills the same way.

#include "recorder/alsa.h"

namespace vorlo {

// An AudioInputDescriptor or AudioOutputDescriptor naming `device` on the ALSA host.
template <typename Descriptor>
Descriptor describe_device(const alsa::Device& device) {
  Descriptor descriptor;
  descriptor.set_backend(alsa::kBackendName);
  descriptor.set_device(device.name);
  descriptor.set_host(alsa::kHostName);
  return descriptor;
}

}  // namespace vorlo

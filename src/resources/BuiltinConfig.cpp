#include "resources/BuiltinConfig.h"

#include <cstddef>
#include <span>

#include "platform/os/Resource.h"

// Compiled from src/resources/Config.xml (its CR LF line ends are kept: git
// treats it as binary).
extern const unsigned char kDefaultConfigXml[];
extern const std::size_t kDefaultConfigXml_size;

void RegisterDefaultConfigResource() {
  quor::os::RegisterResource(IDR_DEFAULT_CONFIG, "XML", std::span<const BYTE>(kDefaultConfigXml, kDefaultConfigXml_size));
}

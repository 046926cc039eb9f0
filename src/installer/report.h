// The one way installer code sends progress records. A failed send is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/records.h"

namespace tessary::installer {

void report(Channel& channel, std::string_view task_id, TaskStatus status,
            std::uint8_t progress, std::optional<std::string> log);

}  // namespace tessary::installer

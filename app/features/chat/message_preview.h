#pragma once

#include "data/models/message.h"

#include <QString>

namespace nalvo {

// The one-line stand-in of a message in the conversation list, quotes and forwarding: a
// placeholder for images, stickers, voice messages, videos and files, the content otherwise.
QString previewOf(const Message& message);

} // namespace nalvo

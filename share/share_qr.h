// QR codes as data for the page, which draws them: the service never hands
// the page markup.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace jotwick::share {

// `size` modules a side, row by row from the top left, '1' for a dark
// module and '0' for a light one; the quiet zone around it is not included.
struct QrCode {
  int size = 0;
  std::string modules;
};

// Encodes `text` as bytes with medium error correction, in the smallest
// version that holds it. Fails only for a text too long for any version.
Result<QrCode> EncodeQrCode(std::string_view text);

}  // namespace jotwick::share

#include "share/share_qr.h"

#include <qrencode.h>

#include <memory>

namespace jotwick::share {

Result<QrCode> EncodeQrCode(std::string_view text) {
  // Version 0 lets the library pick the smallest that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!qr) return Status::Error("qr code: the text does not fit");
  QrCode out;
  out.size = qr->width;
  out.modules.resize(static_cast<size_t>(qr->width) * static_cast<size_t>(qr->width));
  // The library keeps other facts about a module in the higher bits.
  for (size_t i = 0; i < out.modules.size(); ++i) out.modules[i] = (qr->data[i] & 1) ? '1' : '0';
  return out;
}

}  // namespace jotwick::share

/*
 * Turns byte strings into hex, hashes, derived keys and sealed messages by handing them to
 * libsodium. Every derived key comes out of HkdfSha256, which chains HMAC calls; DerivePhaseKey
 * reaches it through DeriveKey with a purpose built from hashes. Sealing puts the nonce in front
 * of the box, and Open splits the two again at the same fixed sizes. No state is kept between
 * calls, and intermediate secrets are wiped before their buffers are released.
 */
#include "wormhole/crypto.h"

#include <sodium.h>

#include <cassert>

namespace wormhole {
namespace {

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, U(key), key.size());
  crypto_auth_hmacsha256_update(&st, U(data), data.size());
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&st, U(out));
  // The state holds the key, padded, in its inner and outer hashes.
  sodium_memzero(&st, sizeof st);
  return out;
}

}  // namespace

// Clears only size() bytes, so a string that held a longer secret must have its tail zeroed before
// it is shortened.
void Wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned because a negative char would index before kDigits; 0xAB gives
  // 10 and 11, so "ab".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Result<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Error(ErrorKind::kProtocol, "bad hex data");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return Error(ErrorKind::kProtocol, "bad hex data");
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Sha256(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(U(out), U(data), data.size());
  return out;
}

std::string HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info,
                       size_t length) {
  assert(length <= 255 * crypto_auth_hmacsha256_BYTES);
  // HMAC pads its key with zeros, so an empty salt already acts as the
  // all-zero salt the RFC prescribes.
  std::string prk = HmacSha256(salt, ikm);
  // Sized up front, so that no secret bytes are left behind in a buffer
  // that growing would free.
  const size_t blocks = (length + crypto_auth_hmacsha256_BYTES - 1) / crypto_auth_hmacsha256_BYTES;
  std::string okm, block, input;
  okm.reserve(blocks * crypto_auth_hmacsha256_BYTES);
  input.reserve(crypto_auth_hmacsha256_BYTES + info.size() + 1);
  // Each block is the HMAC of the previous block, info and the counter; the first round has no
  // previous block. A length of 42 takes two rounds and leaves 64 bytes in okm.
  for (unsigned char counter = 1; okm.size() < length; ++counter) {
    input.assign(block);
    input += info;
    input += static_cast<char>(counter);
    Wipe(block);
    block = HmacSha256(prk, input);
    okm += block;
  }
  // Shrinking only moves the end of the string, so the surplus key bytes, 42 to 63 for a length of
  // 42, are zeroed first.
  sodium_memzero(okm.data() + length, okm.size() - length);
  okm.resize(length);
  Wipe(prk);
  Wipe(block);
  Wipe(input);
  return okm;
}

std::string DeriveKey(std::string_view key, std::string_view purpose, size_t length) {
  return HkdfSha256("", key, purpose, length);
}

std::string DerivePhaseKey(std::string_view key, std::string_view side, std::string_view phase) {
  // Hashing gives both parts a fixed 32 bytes, so side "ab" with phase "c" cannot yield the same
  // purpose as "a" with "bc".
  std::string purpose = "wormhole:phase:";
  purpose += Sha256(side);
  purpose += Sha256(phase);
  return DeriveKey(key, purpose);
}

std::string SealWithNonce(std::string_view key, std::string_view nonce,
                          std::string_view plaintext) {
  assert(key.size() == crypto_secretbox_KEYBYTES);
  assert(nonce.size() == crypto_secretbox_NONCEBYTES);
  std::string out(nonce);
  // Growing keeps the nonce in front; 5 bytes of plaintext make 24 + 16 + 5 = 45.
  out.resize(nonce.size() + crypto_secretbox_MACBYTES + plaintext.size());
  crypto_secretbox_easy(U(out) + nonce.size(), U(plaintext), plaintext.size(), U(nonce), U(key));
  return out;
}

std::string Seal(std::string_view key, std::string_view plaintext) {
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  return SealWithNonce(key, std::string_view(reinterpret_cast<char*>(nonce), sizeof nonce),
                       plaintext);
}

Result<std::string> Open(std::string_view key, std::string_view sealed) {
  constexpr size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  // Checked before the subtraction below, which would wrap around on short input. Exactly 40 bytes
  // pass and can open to an empty string.
  if (key.size() != crypto_secretbox_KEYBYTES || sealed.size() < kOverhead) {
    return DecryptFailed();
  }
  std::string_view nonce = sealed.substr(0, crypto_secretbox_NONCEBYTES);
  std::string_view box = sealed.substr(crypto_secretbox_NONCEBYTES);
  std::string out(box.size() - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(U(out), U(box), box.size(), U(nonce), U(key)) != 0) {
    return DecryptFailed();
  }
  return out;
}

}  // namespace wormhole

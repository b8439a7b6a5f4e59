/*
 * Turns property lists and icon images into sd-bus message content. MakeIconPixmaps converts an
 * image into pixmaps that AppendIconPixmaps can write later, while AppendBusProperties walks a
 * name and value list and passes each value to AppendBusValue. The container writers stop at the
 * first failing sd-bus call and return its negative code with containers still open, so a caller
 * must drop the message then.
 */
#include "desktop/BusProperties.h"

#include <algorithm>

namespace {

// The square sizes tray hosts ask for most.
constexpr int kTraySizes[] = {16, 22, 24, 32};

// Reverses the four bytes of each pixel: BGRA 1E 5A F0 FF becomes ARGB FF F0 5A 1E. The pixels are
// read as one run of width * height * 4 bytes, without row padding.
SIconPixmap ToPixmap(const CImage& image) {
  SIconPixmap pixmap;
  pixmap.width = image.GetWidth();
  pixmap.height = image.GetHeight();
  const size_t count = static_cast<size_t>(pixmap.width) * static_cast<size_t>(pixmap.height);
  pixmap.argb.resize(count * 4);
  const uint8_t* bgra = image.GetPixels();
  for (size_t i = 0; i < count; ++i) {
    pixmap.argb[i * 4 + 0] = bgra[i * 4 + 3];
    pixmap.argb[i * 4 + 1] = bgra[i * 4 + 2];
    pixmap.argb[i * 4 + 2] = bgra[i * 4 + 1];
    pixmap.argb[i * 4 + 3] = bgra[i * 4 + 0];
  }
  return pixmap;
}

}  // namespace

int AppendBusValue(sd_bus_message* message, const BusValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value)) {
    return sd_bus_message_append(message, "v", "s", text->c_str());
  }
  // sd-bus reads a "b" argument as an int, hence the explicit 1 or 0.
  if (const bool* flag = std::get_if<bool>(&value)) return sd_bus_message_append(message, "v", "b", *flag ? 1 : 0);
  return sd_bus_message_append(message, "v", "i", std::get<int32_t>(value));
}

int AppendBusProperties(sd_bus_message* message, const BusProperties& properties,
                        const std::vector<std::string>& only) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  for (const auto& [name, value] : properties) {
    // Catches a failure from opening the array as well as from the previous entry.
    if (r < 0) break;
    // The order follows `properties`; a name in `only` that has no property is silently passed
    // over.
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", name.c_str());
    if (r >= 0) r = AppendBusValue(message, value);
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

std::vector<SIconPixmap> MakeIconPixmaps(const CImage& image) {
  std::vector<SIconPixmap> pixmaps;
  if (!image.IsValid()) return pixmaps;
  pixmaps.push_back(ToPixmap(image));
  for (int size : kTraySizes) {
    // Only sizes smaller in both directions are added, so nothing is enlarged or repeated: a 24x24
    // image yields 24, 16 and 22, a 32x20 one its own size and 16.
    if (size >= image.GetWidth() || size >= image.GetHeight()) continue;
    // Each size starts from the full image, so blur does not build up from one to the next.
    CImage smaller = image;
    if (smaller.Resample(size, size, ResampleBilinear)) pixmaps.push_back(ToPixmap(smaller));
  }
  return pixmaps;
}

int AppendIconPixmaps(sd_bus_message* message, const std::vector<SIconPixmap>& pixmaps) {
  // An empty list still writes a valid, empty array.
  int r = sd_bus_message_open_container(message, 'a', "(iiay)");
  for (const SIconPixmap& pixmap : pixmaps) {
    if (r < 0) break;
    r = sd_bus_message_open_container(message, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(message, "ii", pixmap.width, pixmap.height);
    if (r >= 0) r = sd_bus_message_append_array(message, 'y', pixmap.argb.data(), pixmap.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

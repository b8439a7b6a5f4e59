/*
 * Publishes one tray icon as a StatusNotifierItem object on the bus. The constructor renders the
 * icon's pixmaps and registers a method table, after which sd-bus calls the static handlers with
 * the object as their user data. Property reads are answered from m_icon and the cached pixmaps;
 * Update replaces that state and signals what changed. Calls from the host travel the other way,
 * through CTrayArea, as mouse messages for the icon's owner window.
 */
#include "desktop/StatusNotifierItem.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

// The badge of the attention icon: a disc in the lower right quarter, in
// the colour of a notice, ringed in white so it shows on any icon.
constexpr uint8_t kBadgeBlue = 0x1E;
constexpr uint8_t kBadgeGreen = 0x5A;
constexpr uint8_t kBadgeRed = 0xF0;

// Paints over the image in place, in BGRA order. For a 32x32 icon the radius is 8, the centre lies
// at 23.5, 23.5, and pixels more than 6 away from it form the white ring, so the disc covers
// columns and rows 16 to 31.
void DrawBadge(CImage* image) {
  const int side = std::min(image->GetWidth(), image->GetHeight());
  const double radius = side * 0.25;
  const double cx = image->GetWidth() - radius - 0.5;
  const double cy = image->GetHeight() - radius - 0.5;
  for (int y = 0; y < image->GetHeight(); ++y) {
    for (int x = 0; x < image->GetWidth(); ++x) {
      const double distance = std::hypot(x - cx, y - cy);
      if (distance > radius) continue;
      uint8_t* pixel = image->GetPixels() + (static_cast<size_t>(y) * image->GetWidth() + x) * 4;
      // The ring is a sixteenth of the side wide, but at least one pixel, so icons under 16 pixels
      // keep it.
      const bool ring = distance > radius - std::max(1.0, side / 16.0);
      pixel[0] = ring ? 0xFF : kBadgeBlue;
      pixel[1] = ring ? 0xFF : kBadgeGreen;
      pixel[2] = ring ? 0xFF : kBadgeRed;
      // Opaque even where the icon is transparent, or the badge would vanish there.
      pixel[3] = 0xFF;
    }
  }
}

// A null or unreadable icon gives an empty list. The badge is drawn before the smaller sizes are
// made, so they carry it too, scaled along with the icon.
std::vector<SIconPixmap> PixmapsOf(HICON icon, bool badge) {
  CImage image;
  if (!icon || !GetIconImage(icon, &image)) return {};
  if (badge) DrawBadge(&image);
  return MakeIconPixmaps(image);
}

}  // namespace

// The object's own address is registered as user data, so it must stay in place while the slot
// lives. m_menu takes its path from m_path, which therefore has to be declared before it in the
// class.
CStatusNotifierItem::CStatusNotifierItem(sd_bus* bus, std::string path, const CTrayArea::SIcon& icon)
    : m_bus(bus),
      m_path(std::move(path)),
      m_icon(icon),
      m_pixmaps(PixmapsOf(icon.icon, false)),
      m_attentionPixmaps(PixmapsOf(icon.icon, true)),
      m_menu(bus, m_path + "/Menu", icon.hwnd, icon.id, icon.callbackMessage) {
  // Static because sd-bus keeps using the table after registration. Properties marked CONST
  // promise hosts a value that does not change; the unmarked ones are those Update can alter. The
  // offsets are 0, so GetProperty receives the object pointer unchanged.
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", GetProperty, 0, 0),
      SD_BUS_PROPERTY("Status", "s", GetProperty, 0, 0),
      SD_BUS_PROPERTY("WindowId", "i", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetProperty, 0, 0),
      SD_BUS_PROPERTY("OverlayIconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetProperty, 0, 0),
      SD_BUS_PROPERTY("AttentionMovieName", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetProperty, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ContextMenu", "ii", "", OnContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", OnIgnoredCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", OnIgnoredCall, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END};
  // On failure the slot stays null, which sd_bus_slot_unref accepts, so the destructor needs no
  // special case.
  if (sd_bus_add_object_vtable(m_bus, &m_slot, m_path.c_str(), kItemInterface, kVtable, this) < 0) m_slot = nullptr;
}

// Releasing the slot takes the object off the bus, so no handler runs later with a dangling
// pointer.
CStatusNotifierItem::~CStatusNotifierItem() { sd_bus_slot_unref(m_slot); }

void CStatusNotifierItem::Update(const CTrayArea::SIcon& icon) {
  // Taken before m_icon is replaced, to compare with the status afterwards.
  const std::string statusBefore = GetStatus();
  const CTrayArea::SIcon before = m_icon;
  m_icon = icon;
  m_menu.SetCallbackMessage(icon.callbackMessage);
  // Icons are compared by handle, so the pixmaps are rendered again only when a different HICON
  // arrives.
  if (icon.icon != before.icon) {
    m_pixmaps = PixmapsOf(icon.icon, false);
    m_attentionPixmaps = PixmapsOf(icon.icon, true);
    // These signals carry no data and hosts answer them by reading the property again, so the new
    // pixmaps must be in place first.
    Emit("NewIcon");
    Emit("NewAttentionIcon");
  }
  // The tip serves as both title and tooltip, hence two signals for one change.
  if (icon.tip != before.tip) {
    Emit("NewTitle");
    Emit("NewToolTip");
  }
  // Unlike the other signals, NewStatus carries the new value itself.
  if (statusBefore != GetStatus()) {
    sd_bus_emit_signal(m_bus, m_path.c_str(), kItemInterface, "NewStatus", "s", GetStatus());
  }
}

// The result is dropped: a signal that cannot be sent does not stop the rest of an update.
void CStatusNotifierItem::Emit(const char* signal) {
  sd_bus_emit_signal(m_bus, m_path.c_str(), kItemInterface, signal, "");
}

// Serves every property in the table, chosen by name. Each branch must append exactly the type the
// table declares. The final return covers the icon and movie names, which are strings, so a new
// property of another type needs its own branch.
int CStatusNotifierItem::GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                     void* userdata, sd_bus_error*) {
  const auto* self = static_cast<const CStatusNotifierItem*>(userdata);
  const std::string name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", program_invocation_short_name);
  if (name == "Title") return sd_bus_message_append(reply, "s", self->m_icon.tip.c_str());
  if (name == "Status") return sd_bus_message_append(reply, "s", self->GetStatus());
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (name == "Menu") return sd_bus_message_append(reply, "o", self->m_menu.GetPath().c_str());
  if (name == "IconPixmap") return AppendIconPixmaps(reply, self->m_pixmaps);
  if (name == "AttentionIconPixmap") return AppendIconPixmaps(reply, self->m_attentionPixmaps);
  if (name == "OverlayIconPixmap") return AppendIconPixmaps(reply, {});
  if (name == "ToolTip") {
    // The four fields are icon name, icon pixmaps, title and text; the tip goes in as the title
    // and the rest stays empty.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendIconPixmaps(reply, {});
    if (r >= 0) r = sd_bus_message_append(reply, "ss", self->m_icon.tip.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // The icon is given by its pixels, never by a theme name.
  return sd_bus_message_append(reply, "s", "");
}

// Hosts send one Activate call, which is passed on as a left double click, the message on which an
// owner runs its default action. The coordinates in the call are not read. The reply goes out only
// after ClickIcon returns.
int CStatusNotifierItem::OnActivate(sd_bus_message* call, void* userdata, sd_bus_error*) {
  const auto* self = static_cast<const CStatusNotifierItem*>(userdata);
  CTrayArea::Get().ClickIcon(self->m_icon.hwnd, self->m_icon.id, WM_LBUTTONDBLCLK);
  return sd_bus_reply_method_return(call, "");
}

// Passed on as the release of the right button, the moment at which a tray owner opens its menu;
// the host's coordinates are unused here too.
int CStatusNotifierItem::OnContextMenu(sd_bus_message* call, void* userdata, sd_bus_error*) {
  const auto* self = static_cast<const CStatusNotifierItem*>(userdata);
  CTrayArea::Get().ClickIcon(self->m_icon.hwnd, self->m_icon.id, WM_RBUTTONUP);
  return sd_bus_reply_method_return(call, "");
}

// Answers with an empty success, so a host that sends these calls gets no error back.
int CStatusNotifierItem::OnIgnoredCall(sd_bus_message* call, void*, sd_bus_error*) {
  // A middle click or the wheel mean nothing to a tray icon here.
  return sd_bus_reply_method_return(call, "");
}

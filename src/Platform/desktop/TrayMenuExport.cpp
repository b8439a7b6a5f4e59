/*
 * Answers a tray host's calls from a snapshot of the window's menu, kept as a tree under m_root.
 * Refresh retakes the snapshot by sending the window its callback message while a menu hook copies
 * the menu, and moves m_revision on when the tree differs. That happens only when a host asks for
 * the layout of id 0 or says that id 0 is about to show; the other handlers look ids up in the
 * tree already held. An id therefore has meaning only against the latest snapshot, and a clicked
 * one is turned back into its command and posted to the window.
 */
#include "desktop/TrayMenuExport.h"

#include <cerrno>
#include <utility>

#include "win32/Thread.h"

namespace {

constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// Version 3 is what current hosts speak.
constexpr uint32_t kMenuVersion = 3;

// A menu text as dbusmenu writes it: "&" marks the access key here, "_"
// there, and a literal underscore is doubled.
std::string ToMenuLabel(const std::string& text) {
  // For example "&Save && exit_now" becomes "_Save & exit__now": the lone "&" turns into the
  // access mark, the pair into one literal "&", and the underscore is doubled so that it isn't
  // taken for a mark.
  std::string label;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      // The length is tested first, so that an "&" ending the text is not compared with a
      // character past it.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        label += '&';
        // Steps over the second "&" of the pair, which would otherwise be read as an access mark
        // of its own.
        ++i;
      } else {
        label += '_';
      }
    } else if (text[i] == '_') {
      label += "__";
    } else {
      label += text[i];
    }
  }
  return label;
}

}  // namespace

CTrayMenuExport::CTrayMenuExport(sd_bus* bus, std::string path, HWND window, UINT iconId, UINT callbackMessage)
    : m_bus(bus), m_path(std::move(path)), m_window(window), m_iconId(iconId), m_callbackMessage(callbackMessage) {
  // Static because sd-bus keeps a pointer to the table and does not copy it. All objects share the
  // one table; the `this` given at registration comes back to each handler as its userdata.
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", OnGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", OnEvent, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", OnEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", OnAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY(
          "Version", "u",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "u", kMenuVersion);
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "TextDirection", "s",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "s", "ltr");
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "Status", "s",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "s", "normal");
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "IconThemePath", "as",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            // For an array, the append call takes the number of elements first: 0 writes an empty
            // list and no strings follow.
            return sd_bus_message_append(reply, "as", 0);
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END};
  // A failed registration is not thrown or returned: the null slot is how IsExported tells the
  // owner about it.
  if (sd_bus_add_object_vtable(m_bus, &m_slot, m_path.c_str(), kMenuInterface, kVtable, this) < 0) m_slot = nullptr;
}

// Dropping the slot takes the object off the bus, so no later call arrives with a dangling
// userdata. A null slot, after a failed registration, is accepted.
CTrayMenuExport::~CTrayMenuExport() { sd_bus_slot_unref(m_slot); }

bool CTrayMenuExport::Refresh() {
  std::vector<SEntry> entries = CaptureWindowMenu();
  // The root keeps its defaults, with id 0 and command 0; only its children come from the window.
  // A capture that found nothing thus compares equal to the initial m_root, and the revision stays
  // at 1.
  SEntry root;
  root.children = std::move(entries);
  // A lambda cannot name itself, so it is handed to itself as `self` in order to recurse into the
  // children.
  auto same = [](const SEntry& a, const SEntry& b, const auto& self) -> bool {
    // The child counts are compared here, before the loop below uses one index for both lists.
    if (a.id != b.id || a.command != b.command || a.label != b.label || a.separator != b.separator ||
        a.enabled != b.enabled || a.isDefault != b.isDefault || a.children.size() != b.children.size()) {
      return false;
    }
    for (size_t i = 0; i < a.children.size(); ++i) {
      if (!self(a.children[i], b.children[i], self)) return false;
    }
    return true;
  };
  if (same(root, m_root, same)) return false;
  // Replaces the whole tree, so every entry pointer that Find gave out before this line is dead.
  // Callers refresh first and look up afterwards.
  m_root = std::move(root);
  ++m_revision;
  return true;
}

std::vector<CTrayMenuExport::SEntry> CTrayMenuExport::CaptureWindowMenu() const {
  // The window answers a right click by tracking its menu, which has to
  // happen on its own thread, at once.
  if (GetWindowThreadProcessId(m_window, nullptr) != GetCurrentThreadId() || m_callbackMessage == 0) return {};
  std::vector<SEntry> captured;
  // The hook is shared with whoever set one before, so the earlier one is kept and put back once
  // the window has answered.
  const MenuHook previous = GetMenuHook();
  SetMenuHook([&captured](const MenuTrackInfo& info) -> std::optional<UINT> {
    // Numbering starts at 1 on each capture. An unchanged menu therefore gets the same ids again,
    // which is what lets Refresh find it equal and leave the revision alone.
    int32_t nextId = 1;
    captured = ReadMenu(info.menu, &nextId);
    return 0u;  // dismissed: the host shows it instead
  });
  // Sent, not posted: the window is on this thread, so its menu has been tracked and copied by the
  // time the call returns. The hook writes to a local of this function, so it must be gone before
  // the function ends. A window that tracks no menu leaves the list empty.
  SendMessage(m_window, m_callbackMessage, m_iconId, WM_RBUTTONUP);
  SetMenuHook(previous);
  return captured;
}

std::vector<CTrayMenuExport::SEntry> CTrayMenuExport::ReadMenu(HMENU menu, int32_t* nextId) {
  std::vector<SEntry> entries;
  const int count = GetMenuItemCount(menu);
  // Asked for by position. With no default item the answer is -1, which as a UINT matches no
  // position in the loop.
  const UINT defaultPosition = GetMenuDefaultItem(menu, TRUE, 0);
  for (int position = 0; position < count; ++position) {
    SEntry entry;
    // The id is taken before the submenu is read, so a parent comes before its children. A first
    // entry with two children gets 1, the children get 2 and 3, and the next entry beside the
    // parent gets 4.
    entry.id = (*nextId)++;
    const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
    entry.separator = (state & MF_SEPARATOR) != 0;
    entry.enabled = !(state & (MF_GRAYED | MF_DISABLED));
    entry.isDefault = defaultPosition == static_cast<UINT>(position);
    if (!entry.separator) {
      // A text longer than 255 characters is cut to fit, with room kept for the closing null.
      char text[256] = {};
      GetMenuString(menu, static_cast<UINT>(position), text, sizeof(text), MF_BYPOSITION);
      entry.label = ToMenuLabel(text);
    }
    if (HMENU submenu = GetSubMenu(menu, position)) {
      // The same counter goes down into the submenu, which keeps ids unique over the whole tree
      // and not just within one level.
      entry.children = ReadMenu(submenu, nextId);
    } else if (!entry.separator) {
      // Separators and entries that open a submenu keep command 0, and Choose refuses that value.
      entry.command = GetMenuItemID(menu, position);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

const CTrayMenuExport::SEntry* CTrayMenuExport::Find(int32_t id) const { return FindIn(m_root, id); }

// Searches depth first, the entry itself before its children. The result points into the tree that
// was passed in and is null when the id is not there; for m_root, id 0 finds the root itself.
const CTrayMenuExport::SEntry* CTrayMenuExport::FindIn(const SEntry& entry, int32_t id) {
  if (entry.id == id) return &entry;
  for (const SEntry& child : entry.children) {
    if (const SEntry* found = FindIn(child, id)) return found;
  }
  return nullptr;
}

BusProperties CTrayMenuExport::PropertiesOf(const SEntry& entry) {
  BusProperties properties;
  // The root is tested first, since it has no label or state worth sending. It announces a submenu
  // even when it has no children.
  if (entry.id == 0) {
    properties.emplace_back("children-display", std::string("submenu"));
    return properties;
  }
  if (entry.separator) {
    properties.emplace_back("type", std::string("separator"));
    return properties;
  }
  properties.emplace_back("label", entry.label);
  properties.emplace_back("enabled", entry.enabled);
  properties.emplace_back("visible", true);
  if (!entry.children.empty()) properties.emplace_back("children-display", std::string("submenu"));
  if (entry.isDefault) properties.emplace_back("x-default", true);
  return properties;
}

// Refuses ids that are no longer in the tree, and entries that cannot be chosen: the root,
// separators, disabled entries and parents of submenus.
bool CTrayMenuExport::Choose(int32_t id) const {
  const SEntry* entry = Find(id);
  if (!entry || entry->id == 0 || entry->separator || !entry->enabled || entry->command == 0) return false;
  // Posted, so the bus handler can answer the host before the window acts on the command, which
  // may well open a dialog with a loop of its own.
  return PostMessage(m_window, WM_COMMAND, MAKEWPARAM(static_cast<int>(entry->command), 0), 0) != FALSE;
}

// Writes one entry and, under it, as many levels as `depth` allows: 0 stops here and a negative
// depth has no limit. With depth 1 on the root, its entries are written with depth 0, so their own
// child lists stay empty. After a failure the remaining steps are skipped and the first error is
// returned.
int CTrayMenuExport::AppendLayout(sd_bus_message* reply, const SEntry& entry, int depth,
                                  const std::vector<std::string>& names) const {
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply, "i", entry.id);
  if (r >= 0) r = AppendBusProperties(reply, PropertiesOf(entry), names);
  // Opened whatever the depth, because the reply's signature demands the array even when nothing
  // goes into it.
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
  if (depth != 0) {
    for (const SEntry& child : entry.children) {
      if (r < 0) break;
      // D-Bus signatures cannot be recursive, so each child structure travels inside a variant.
      r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      if (r >= 0) r = AppendLayout(reply, child, depth < 0 ? depth : depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

namespace {

// The read gives a positive result for each string, 0 at the end of the array and a negative one
// on failure. The strings are copied because `text` points into the message.
int ReadStrings(sd_bus_message* call, std::vector<std::string>* strings) {
  int r = sd_bus_message_enter_container(call, 'a', "s");
  const char* text = nullptr;
  while (r >= 0 && (r = sd_bus_message_read(call, "s", &text)) > 0) strings->emplace_back(text);
  if (r >= 0) r = sd_bus_message_exit_container(call);
  return r;
}

int ReadIds(sd_bus_message* call, std::vector<int32_t>* ids) {
  const void* data = nullptr;
  size_t size = 0;
  const int r = sd_bus_message_read_array(call, 'i', &data, &size);
  if (r < 0) return r;
  const int32_t* values = static_cast<const int32_t*>(data);
  // The size is in bytes: 12 bytes are three ids. They are copied out because the array belongs to
  // the message.
  ids->assign(values, values + size / sizeof(int32_t));
  return r;
}

}  // namespace

int CTrayMenuExport::OnGetLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  int32_t parent = 0;
  int32_t depth = -1;
  std::vector<std::string> names;
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  if (r >= 0) r = ReadStrings(call, &names);
  if (r < 0) return r;
  // Only a request for the root retakes the menu. A submenu is answered from the tree its id came
  // from. This has to come before Find, whose result a refresh could leave dangling.
  if (parent == 0) self->Refresh();
  const SEntry* entry = self->Find(parent);
  // Returns a negative value, which sd-bus turns into an error reply to the caller.
  if (!entry) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", self->m_revision);
  if (r >= 0) r = self->AppendLayout(reply, *entry, depth, names);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  // Sending takes its own reference, so ours is dropped on success and failure alike; null is
  // accepted when no reply could be made.
  sd_bus_message_unref(reply);
  return r;
}

int CTrayMenuExport::OnGetGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  std::vector<int32_t> ids;
  std::vector<std::string> names;
  int r = ReadIds(call, &ids);
  if (r >= 0) r = ReadStrings(call, &names);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : ids) {
    const SEntry* entry = self->Find(id);
    if (!entry || r < 0) continue;  // an unknown id is left out, as hosts expect
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = AppendBusProperties(reply, PropertiesOf(*entry), names);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int CTrayMenuExport::OnGetProperty(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  const SEntry* entry = self->Find(id);
  if (!entry) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
  // Looks only among the properties the entry really has, so asking a separator for its "label"
  // ends in the error below.
  for (const auto& [property, value] : PropertiesOf(*entry)) {
    if (property != name) continue;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = AppendBusValue(reply, value);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu entry %d has no property %s", id, name);
}

// Only the id and the kind are read; the event's data and timestamp play no part. What Choose
// returns is ignored, so a click on a disabled entry still gets a plain reply.
int CTrayMenuExport::OnEvent(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  int32_t id = 0;
  const char* kind = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &kind);
  if (r < 0) return r;
  if (!self->Find(id)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
  // Hovering, opening and closing need no answer from the window.
  if (std::string(kind) == "clicked") self->Choose(id);
  return sd_bus_reply_method_return(call, "");
}

int CTrayMenuExport::OnEventGroup(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  std::vector<int32_t> unknown;
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  while (r >= 0) {
    r = sd_bus_message_enter_container(call, 'r', "isvu");
    // Zero means the array has no more events. It leaves the loop without counting as an error.
    if (r <= 0) break;
    int32_t id = 0;
    const char* kind = nullptr;
    r = sd_bus_message_read(call, "is", &id, &kind);
    // The unused data and timestamp must be stepped over, since a container can only be left once
    // it has been read to its end.
    if (r >= 0) r = sd_bus_message_skip(call, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(call);
    if (r < 0) break;
    if (!self->Find(id)) {
      // An unknown id does not fail the whole call as it does in OnEvent: it is collected for the
      // reply. Clicks on 3 and 99, with only 3 in the tree, choose 3 and return the list holding
      // 99.
      unknown.push_back(id);
    } else if (std::string(kind) == "clicked") {
      self->Choose(id);
    }
  }
  if (r < 0) return r;
  r = sd_bus_message_exit_container(call);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int CTrayMenuExport::OnAboutToShow(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  int32_t id = 0;
  const int r = sd_bus_message_read(call, "i", &id);
  if (r < 0) return r;
  // Only the root leads to a new capture. For another id the answer is false, whether or not the
  // id is in the tree.
  const bool changed = id == 0 && self->Refresh();
  return sd_bus_reply_method_return(call, "b", changed ? 1 : 0);
}

int CTrayMenuExport::OnAboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* self = static_cast<CTrayMenuExport*>(userdata);
  std::vector<int32_t> ids;
  int r = ReadIds(call, &ids);
  if (r < 0) return r;
  std::vector<int32_t> updated;
  std::vector<int32_t> unknown;
  for (int32_t id : ids) {
    // Refresh comes before the lookup, so the id is checked against the tree the host will be
    // shown next.
    if (id == 0 && self->Refresh()) updated.push_back(id);
    if (!self->Find(id)) unknown.push_back(id);
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', updated.data(), updated.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

#!/usr/bin/python3
"""A stand-in tray host: owns org.kde.StatusNotifierWatcher on the session bus, records the items
that register, and drives an item's D-Bus menu on request.

Reads one command per line on stdin and answers one JSON line per command on stdout:
  wait                 -> {"item": {"service", "path"}} once an item has registered
  props                -> the item's StatusNotifierItem properties
  layout               -> {"entries": [{"id", "label", "type", "shortcut"}...]} (top level)
  click <label>        -> {"clicked": id} after sending the "clicked" event to that entry
  drop                 -> {"dropped": true} after giving up the watcher name (the host leaves)
Events are also printed as they happen: {"registered": {...}}.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        super().__init__(self.name, "/StatusNotifierWatcher")
        self.items = []
        self.waiting = False

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        bus_name = sender if service.startswith("/") else service
        item = {"service": str(bus_name), "path": str(path)}
        self.items.append(item)
        say({"registered": item})
        self.StatusNotifierItemRegistered(bus_name + path)
        if self.waiting:
            self.waiting = False
            say({"item": item})

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return self.GetAll(iface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([i["service"] + i["path"] for i in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def plain(v):
    if isinstance(v, (dbus.String, dbus.ObjectPath)):
        return str(v)
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(v)
    if isinstance(v, (dbus.Array, list, tuple, dbus.Struct)):
        return [plain(x) for x in v]
    if isinstance(v, dbus.Dictionary):
        return {str(k): plain(x) for k, x in v.items()}
    return str(v)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    loop = GLib.MainLoop()

    def item_props():
        item = watcher.items[-1]
        obj = bus.get_object(item["service"], item["path"])
        return plain(obj.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE))

    def menu_obj():
        item = watcher.items[-1]
        path = item_props()["Menu"]
        return bus.get_object(item["service"], path)

    def top_entries():
        _, layout = menu_obj().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        entries = []
        for child in layout[2]:
            cid, props, _ = child
            p = plain(props)
            entries.append({"id": int(cid), "label": p.get("label"), "type": p.get("type", "standard"),
                            "shortcut": p.get("shortcut")})
        return entries

    def on_line(source, cond):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        cmd, _, arg = line.strip().partition(" ")
        try:
            if cmd == "wait":
                if watcher.items:
                    say({"item": watcher.items[-1]})
                else:
                    watcher.waiting = True
            elif cmd == "props":
                say({"props": item_props()})
            elif cmd == "layout":
                say({"entries": top_entries()})
            elif cmd == "click":
                target = next(e for e in top_entries() if e["label"] == arg)
                # No reply awaited: choosing "Quit" ends the program before it could answer.
                menu_obj().Event(dbus.Int32(target["id"]), "clicked", dbus.Int32(0, variant_level=1),
                                 dbus.UInt32(0), dbus_interface=MENU, ignore_reply=True)
                say({"clicked": target["id"]})
            elif cmd == "drop":
                bus.release_name(WATCHER)
                watcher.remove_from_connection()
                say({"dropped": True})
            else:
                say({"error": "unknown command " + cmd})
        except Exception as e:  # answer every command, also when the item is gone
            say({"error": str(e)})
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    say({"ready": True})
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""logind for tests: python3-dbusmock's logind template on the bus named by
DBUS_SYSTEM_BUS_ADDRESS (a private bus the test started).

Standard output: "READY" once the name org.freedesktop.login1 is owned.
The peer ends when the bus goes away or it is killed. Tests drive the
mock's own interface (org.freedesktop.DBus.Mock: EmitSignal) and read the
template's ListInhibitors.
"""
import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock
from dbusmock.templates import logind
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbusmock.testcase.DBusTestCase.get_dbus(system_bus=True)
loop = GLib.MainLoop()
bus.add_signal_receiver(lambda: loop.quit(), signal_name='Disconnected',
                        path='/org/freedesktop/DBus/Local',
                        dbus_interface='org.freedesktop.DBus.Local')
name = dbus.service.BusName(logind.BUS_NAME, bus, allow_replacement=True,
                            replace_existing=True, do_not_queue=True)
manager = dbusmock.mockobject.DBusMockObject(name, logind.MAIN_OBJ, logind.MAIN_IFACE, {})
manager.AddTemplate('logind', None)
dbusmock.mockobject.objects[logind.MAIN_OBJ] = manager
print('READY', flush=True)
loop.run()

#!/usr/bin/python3
"""NetworkManager for tests: python3-dbusmock's NetworkManager template on the
bus named by DBUS_SYSTEM_BUS_ADDRESS (a private bus the test started), with
one Wi-Fi device "wlan0" and these access points:

  "Home Net"       WPA2 personal (CCMP), key "home-secret"
  "Home Net"       the same network from a second access point
  <&"'>            WPA2 personal (CCMP), key "p<&\">'ss"
  "Open Cafe"      no security
  "Old Router"     WEP, key "0123456789"
  bytes 43 61 66 c3 a9 ("Cafe" with an accented e in UTF-8), no security
  a hidden network (empty SSID)

and any given with --access-point NAME[:KEY] (repeatable): WPA2 personal
(CCMP) with that key, or open without one. --saved ID:SSID:KEY (repeatable)
stores a WPA2 personal connection named ID for the SSID, as the desktop's own
settings keep one.

What the template leaves out, the peer adds as the daemon behaves:
- RequestScan ends at once and moves the device's LastScan;
- ActivateConnection checks the key of the connection's profile against the
  access point's: a wrong or missing key fails the device with the reason
  "no secrets" (7); otherwise the device is activated with an address
  (10.42.0.7/24, gateway 10.42.0.1) and the access point becomes active;
- Disconnect on the device ends its active connection.

Standard output: "READY" once the name is owned. Standard input takes
commands, one a line, each answered by one line:
  CONNECTIONS -> "CONNECTIONS <json>": the stored profiles as a list of
                 {"id", "ssid_hex", "key_mgmt", "psk", "wep_key0", "auth_alg"}
  STATE       -> "STATE <json>": {"device_state", "active_ap", "activations"}
The peer ends when the bus goes away, its input closes, or it is killed.
"""
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock
from dbusmock.templates import networkmanager as nm
from gi.repository import GLib

NO_SECRETS = 7
DEVICE_PATH = '/org/freedesktop/NetworkManager/Devices/wlan0'
IP4_PATH = '/org/freedesktop/NetworkManager/IP4Config/1'
PSK_CCMP = 0x100 | 0x08 | 0x80

# (object name, SSID bytes, hardware address, security flags, AP privacy, key)
ACCESS_POINTS = [
    ('home', b'Home Net', '00:11:22:33:44:01', PSK_CCMP, True, 'home-secret'),
    ('home2', b'Home Net', '00:11:22:33:44:02', PSK_CCMP, True, 'home-secret'),
    ('marks', b'<&"\'>', '00:11:22:33:44:03', PSK_CCMP, True, 'p<&">\'ss'),
    ('cafe', b'Open Cafe', '00:11:22:33:44:04', 0, False, None),
    ('wep', b'Old Router', '00:11:22:33:44:05', 0, True, '0123456789'),
    ('accent', b'Caf\xc3\xa9', '00:11:22:33:44:06', 0, False, None),
    ('hidden', b'', '00:11:22:33:44:07', 0, False, None),
]

SAVED = []  # (id, SSID bytes, key)
arguments = sys.argv[1:]
while len(arguments) >= 2 and arguments[0] in ('--access-point', '--saved'):
    if arguments[0] == '--saved':
        saved_id, saved_ssid, saved_key = arguments[1].split(':', 2)
        SAVED.append((saved_id, saved_ssid.encode(), saved_key))
    else:
        extra_name, _, extra_key = arguments[1].partition(':')
        ACCESS_POINTS.append(('extra%d' % len(ACCESS_POINTS), extra_name.encode(),
                              '00:11:22:33:45:%02x' % len(ACCESS_POINTS),
                              PSK_CCMP if extra_key else 0, bool(extra_key), extra_key or None))
    arguments = arguments[2:]

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbusmock.testcase.DBusTestCase.get_dbus(system_bus=True)
loop = GLib.MainLoop()
bus.add_signal_receiver(lambda: loop.quit(), signal_name='Disconnected',
                        path='/org/freedesktop/DBus/Local',
                        dbus_interface='org.freedesktop.DBus.Local')
name = dbus.service.BusName(nm.BUS_NAME, bus, allow_replacement=True,
                            replace_existing=True, do_not_queue=True)
root = dbusmock.mockobject.DBusMockObject(name, nm.MAIN_OBJ, dbusmock.mockobject.OBJECT_MANAGER_IFACE, {},
                                          None, True)
root.AddTemplate('networkmanager', None)
dbusmock.mockobject.objects[nm.MAIN_OBJ] = root
manager = dbusmock.get_object(nm.MANAGER_OBJ)

root.AddWiFiDevice('wlan0', 'wlan0', nm.DeviceState.DISCONNECTED)
device = dbusmock.get_object(DEVICE_PATH)
device.AddProperties(nm.WIRELESS_DEVICE_IFACE, {
    'LastScan': dbus.Int64(-1),
    'ActiveAccessPoint': dbus.ObjectPath('/'),
})
device.AddProperties(nm.DEVICE_IFACE, {'Ip4Config': dbus.ObjectPath('/')})

keys = {}
for ap_name, ssid, hw, security, privacy, key in ACCESS_POINTS:
    path = root.AddAccessPoint(DEVICE_PATH, ap_name, 'x', hw, nm.InfrastructureMode.NM_802_11_MODE_INFRA,
                               2412, 54000, 80, security)
    ap = dbusmock.get_object(path)
    ap.Set(nm.ACCESS_POINT_IFACE, 'Ssid', dbus.ByteArray(ssid))
    ap.Set(nm.ACCESS_POINT_IFACE, 'Flags', dbus.UInt32(1 if privacy else 0))
    keys.setdefault(ssid, key)

root.AddObject(IP4_PATH, 'org.freedesktop.NetworkManager.IP4Config', {
    'AddressData': dbus.Array([dbus.Dictionary({'address': dbus.String('10.42.0.7'),
                                                'prefix': dbus.UInt32(24)}, signature='sv')],
                              signature='a{sv}'),
    'Gateway': dbus.String('10.42.0.1'),
}, [])

for saved_id, saved_ssid, saved_key in SAVED:
    nm.SettingsAddConnection(dbusmock.get_object(nm.SETTINGS_OBJ), dbus.Dictionary({
        'connection': dbus.Dictionary({'id': saved_id, 'type': '802-11-wireless'}, signature='sv'),
        '802-11-wireless': dbus.Dictionary({'ssid': dbus.ByteArray(saved_ssid), 'mode': 'infrastructure',
                                            'security': '802-11-wireless-security'}, signature='sv'),
        '802-11-wireless-security': dbus.Dictionary({'key-mgmt': 'wpa-psk', 'psk': saved_key}, signature='sv'),
    }, signature='sa{sv}'))

activations = []


def set_device_state(state, reason):
    old = device.Get(nm.DEVICE_IFACE, 'State')
    device.Set(nm.DEVICE_IFACE, 'State', dbus.UInt32(state))
    device.Set(nm.DEVICE_IFACE, 'StateReason', (dbus.UInt32(state), dbus.UInt32(reason)))
    device.EmitSignal(nm.DEVICE_IFACE, 'StateChanged', 'uuu',
                      [dbus.UInt32(state), dbus.UInt32(old), dbus.UInt32(reason)])


def request_scan(_self, _options):
    # Scans finish at once here; the daemon moves LastScan when one ends.
    device.Set(nm.WIRELESS_DEVICE_IFACE, 'LastScan', dbus.Int64(int(time.monotonic() * 1000)))


def profile_key(settings):
    security = settings.get('802-11-wireless-security', {})
    return security.get('psk') or security.get('wep-key0')


def start_failing_activation(settings, conn_path, ap_path):
    # As the daemon does: the activation is accepted, then the supplicant's
    # handshake fails and no agent has another key.
    active_path = '/org/freedesktop/NetworkManager/ActiveConnection/failing%d' % len(activations)
    root.AddObject(active_path, nm.ACTIVE_CONNECTION_IFACE, {
        'Devices': dbus.Array([dbus.ObjectPath(DEVICE_PATH)], signature='o'),
        'Default6': False, 'Default': False, 'Type': '802-11-wireless', 'Vpn': False,
        'Connection': dbus.ObjectPath(conn_path), 'Master': dbus.ObjectPath('/'),
        'SpecificObject': dbus.ObjectPath(ap_path or '/'), 'Uuid': settings['connection']['uuid'],
        'State': dbus.UInt32(nm.NMActiveConnectionState.NM_ACTIVE_CONNECTION_STATE_ACTIVATING),
        'Id': settings['connection']['id']}, [])
    root.object_manager_emit_added(active_path)
    device.Set(nm.DEVICE_IFACE, 'ActiveConnection', dbus.ObjectPath(active_path))
    active = manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')
    active.append(dbus.ObjectPath(active_path))
    manager.Set(nm.MANAGER_IFACE, 'ActiveConnections', active)
    set_device_state(nm.DeviceState.PREPARE, 0)

    def fail():
        set_device_state(nm.DeviceState.FAILED, NO_SECRETS)
        root.RemoveActiveConnection(DEVICE_PATH, active_path)
        return False

    GLib.timeout_add(300, fail)
    return dbus.ObjectPath(active_path)


def activate(self, conn_path, dev_path, specific):
    settings = dbusmock.get_object(conn_path).settings
    ssid = bytes(settings['802-11-wireless']['ssid'])
    activations.append(str(settings['connection']['id']))
    ap_path = next((p for p in device.access_points
                    if bytes(dbusmock.get_object(p).Get(nm.ACCESS_POINT_IFACE, 'Ssid')) == ssid), None)
    expected = keys.get(ssid)
    if ap_path is None or (expected is not None and str(profile_key(settings) or '') != expected):
        return start_failing_activation(settings, conn_path, ap_path)
    device.Set(nm.DEVICE_IFACE, 'Ip4Config', dbus.ObjectPath(IP4_PATH))
    device.Set(nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint', dbus.ObjectPath(ap_path))
    return nm.activate_connection(self, conn_path, dev_path, ap_path)


def disconnect(_self):
    for active in list(manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')):
        root.RemoveActiveConnection(DEVICE_PATH, active)
    device.Set(nm.DEVICE_IFACE, 'Ip4Config', dbus.ObjectPath('/'))
    device.Set(nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint', dbus.ObjectPath('/'))
    set_device_state(nm.DeviceState.DISCONNECTED, 39)  # user requested


device.AddMethod(nm.WIRELESS_DEVICE_IFACE, 'RequestScan', 'a{sv}', '', request_scan)
device.AddMethod(nm.DEVICE_IFACE, 'Disconnect', '', '', disconnect)
manager.AddMethod(nm.MANAGER_IFACE, 'ActivateConnection', 'ooo', 'o', activate)


def describe_connections():
    settings_obj = dbusmock.get_object(nm.SETTINGS_OBJ)
    out = []
    for path in settings_obj.Get(nm.SETTINGS_IFACE, 'Connections'):
        s = dbusmock.get_object(path).settings
        wifi = s.get('802-11-wireless', {})
        sec = s.get('802-11-wireless-security', {})
        out.append({'id': str(s['connection']['id']),
                    'ssid_hex': bytes(wifi.get('ssid', b'')).hex(),
                    'key_mgmt': str(sec.get('key-mgmt', '')),
                    'psk': str(sec.get('psk', '')),
                    'wep_key0': str(sec.get('wep-key0', '')),
                    'auth_alg': str(sec.get('auth-alg', ''))})
    return out


def on_input(source, _condition):
    line = source.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    if command == 'CONNECTIONS':
        print('CONNECTIONS ' + json.dumps(describe_connections()), flush=True)
    elif command == 'STATE':
        print('STATE ' + json.dumps({
            'device_state': int(device.Get(nm.DEVICE_IFACE, 'State')),
            'active_ap': str(device.Get(nm.WIRELESS_DEVICE_IFACE, 'ActiveAccessPoint')),
            'activations': activations}), flush=True)
    else:
        print('UNKNOWN ' + command, flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
print('READY', flush=True)
loop.run()

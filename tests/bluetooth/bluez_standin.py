'''A BlueZ stand-in for the Bluetooth tests, as a python-dbusmock template.

It is dbusmock's bluez5 template (adapters, devices, pairing) with the
Serial Port Profile added: ProfileManager1.RegisterProfile remembers who
registered a profile, and Device1.ConnectProfile makes a socket pair, hands
one end to that program's Profile1.NewConnection as BlueZ does, and relays
the other end to the simulated antenna (a pseudo-terminal, such as the one
the antenna simulator serves).

Run it with Debian's interpreter, on a private bus given as the system bus:
  DBUS_SYSTEM_BUS_ADDRESS=... /usr/bin/python3 -m dbusmock --system \
      --template tests/bluetooth/bluez_standin.py

Extra calls on org.bluez.Mock at "/":
  AddAntenna(adapter, address, alias, paired, link)
      a device that offers the Serial Port Profile; `link` is the device
      path its socket is relayed to ("" relays nowhere: the far end is kept
      open and silent)
  SetConnectError(address, error_name, message)
      ConnectProfile fails with that D-Bus error ("" accepts again)
  SetConnectDelay(address, milliseconds)
      ConnectProfile hands the link over only after that delay
  DropLink(address)
      closes the antenna's end of the current link, as when the antenna goes
      out of range
  LinkCount(address) -> i
      links handed over so far
  RequestDisconnection(address)
      asks the registered profile to end its link with that device, as
      BlueZ does when the device is disconnected from the desktop
  ProfileOwner() -> s
      the bus name that registered the Serial Port Profile ("" when none)
  StrayLink(address) -> s
      hands a link for that device to the registered profile although
      nobody asked for one; returns the D-Bus error it met ("" if accepted)
'''

import os
import select
import sys
import socket
import termios
import threading
import tty

import dbus
from gi.repository import GLib
from dbusmock import mockobject
from dbusmock.templates import bluez5
# The bluez5 template's calls (AddAdapter, AddDevice, PairDevice,
# RemoveDevice, ...) become this template's own.
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import

BUS_NAME = bluez5.BUS_NAME
MAIN_OBJ = bluez5.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

SERIAL_PORT = '00001101-0000-1000-8000-00805f9b34fb'
MOCK_IFACE = 'org.bluez.Mock'
DEVICE_IFACE = 'org.bluez.Device1'
ADAPTER_IFACE = 'org.bluez.Adapter1'
PROFILE_MANAGER_IFACE = 'org.bluez.ProfileManager1'

PROFILES = {}  # uuid -> (sender, object path)
ANTENNAS = {}  # device path -> state


def device_path(adapter, address):
    return f'/org/bluez/{adapter}/dev_' + address.replace(':', '_').upper()


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='osa{sv}', out_signature='', sender_keyword='sender')
def _register_profile(self, path, uuid, options, sender=None):  # pylint: disable=unused-argument
    uuid = uuid.lower()
    if uuid in PROFILES and PROFILES[uuid][0] == sender:
        raise dbus.exceptions.DBusException('Already Exists', name='org.bluez.Error.AlreadyExists')
    PROFILES[uuid] = (sender, str(path))
    self.log(f'profile {uuid} registered by {sender} at {path}')


@dbus.service.method(PROFILE_MANAGER_IFACE, in_signature='o', out_signature='', sender_keyword='sender')
def _unregister_profile(self, path, sender=None):  # pylint: disable=unused-argument
    for uuid, (owner, at) in list(PROFILES.items()):
        if owner == sender and at == str(path):
            del PROFILES[uuid]


def open_device(link):
    '''The antenna's device, raw, or -1 when there is none.'''
    if not link:
        return -1
    device = os.open(link, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(device, termios.TCSANOW)
    return device


def relay(state, far_end, device):
    '''Copies bytes both ways between the socket's far end and the antenna's
    device until either side closes.'''
    try:
        ends = [far_end.fileno()] + ([device] if device >= 0 else [])
        while not state['drop'].is_set():
            ready, _, _ = select.select(ends, [], [], 0.1)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b''
                if not data:
                    return
                other = device if fd == far_end.fileno() else far_end.fileno()
                if other >= 0:
                    os.write(other, data)
    except OSError as error:
        print(f'relay to {state["link"]}: {error}', file=sys.stderr, flush=True)
    finally:
        try:
            far_end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        far_end.close()
        if device >= 0:
            os.close(device)


@dbus.service.method(DEVICE_IFACE, in_signature='s', out_signature='', async_callbacks=('ok', 'err'))
def _connect_profile(self, uuid, ok, err):
    path = self.__dbus_object_path__
    state = ANTENNAS[path]
    adapter = mockobject.objects[self.props[DEVICE_IFACE]['Adapter']]
    if not adapter.props[ADAPTER_IFACE]['Powered']:
        err(dbus.exceptions.DBusException('Resource Not Ready', name='org.bluez.Error.NotReady'))
        return
    if state['error']:
        err(dbus.exceptions.DBusException(state['error'][1], name=state['error'][0]))
        return
    profile = PROFILES.get(uuid.lower())
    if uuid.lower() != SERIAL_PORT or profile is None:
        err(dbus.exceptions.DBusException('br-connection-profile-unavailable', name='org.bluez.Error.Failed'))
        return
    try:
        # Ready before the link is handed over, as a real antenna is.
        device = open_device(state['link'])
    except OSError as error:
        err(dbus.exceptions.DBusException(f'Host is down ({error})', name='org.bluez.Error.Failed'))
        return
    ours, far_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    state['drop'] = threading.Event()
    state['links'] += 1
    sender, profile_path = profile

    def hand_over():
        self.connection.call_async(sender, profile_path, 'org.bluez.Profile1', 'NewConnection', 'oha{sv}',
                                   (dbus.ObjectPath(path), dbus.types.UnixFd(ours.fileno()), {}),
                                   handed, refused, timeout=10)
        return False

    def handed(*_):
        ours.close()
        threading.Thread(target=relay, args=(state, far_end, device), daemon=True).start()
        ok()

    def refused(error):
        ours.close()
        far_end.close()
        if device >= 0:
            os.close(device)
        err(error)

    if state['delay']:
        GLib.timeout_add(state['delay'], hand_over)
    else:
        hand_over()


@dbus.service.method(MOCK_IFACE, in_signature='sssbs', out_signature='s')
def AddAntenna(self, adapter, address, alias, paired, link):
    '''A device offering the Serial Port Profile, paired or not.'''
    path = bluez5.AddDevice(self, adapter, address, alias)
    device = mockobject.objects[path]
    device.methods[DEVICE_IFACE]['ConnectProfile'] = ('s', '', '', _connect_profile)
    ANTENNAS[path] = {'link': link, 'error': None, 'drop': threading.Event(), 'links': 0, 'delay': 0}
    uuids = dbus.Array([SERIAL_PORT], signature='s', variant_level=1)
    changed = {'UUIDs': uuids}
    device.props[DEVICE_IFACE]['UUIDs'] = uuids
    if paired:
        device.paired = True
        device.props[DEVICE_IFACE]['Paired'] = dbus.Boolean(True, variant_level=1)
        changed['Paired'] = dbus.Boolean(True, variant_level=1)
    device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [DEVICE_IFACE, changed, []])
    return path


def antenna(address):
    for path, state in ANTENNAS.items():
        if path.endswith('/dev_' + address.replace(':', '_').upper()):
            return state
    raise dbus.exceptions.DBusException('no antenna ' + address, name=MOCK_IFACE + '.NoSuchDevice')


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def SetConnectError(self, address, name, message):  # pylint: disable=unused-argument
    antenna(address)['error'] = (name, message) if name else None


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='')
def SetConnectDelay(self, address, milliseconds):  # pylint: disable=unused-argument
    antenna(address)['delay'] = milliseconds


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def DropLink(self, address):  # pylint: disable=unused-argument
    antenna(address)['drop'].set()


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='i')
def LinkCount(self, address):  # pylint: disable=unused-argument
    return antenna(address)['links']


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RequestDisconnection(self, address):
    sender, profile_path = PROFILES[SERIAL_PORT]
    path = next(p for p in ANTENNAS if p.endswith('/dev_' + address.replace(':', '_').upper()))
    self.connection.call_blocking(sender, profile_path, 'org.bluez.Profile1', 'RequestDisconnection', 'o',
                                  (dbus.ObjectPath(path),), timeout=5)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def ProfileOwner(self):  # pylint: disable=unused-argument
    return PROFILES.get(SERIAL_PORT, ('', ''))[0]


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def StrayLink(self, address):
    sender, profile_path = PROFILES[SERIAL_PORT]
    path = next(p for p in ANTENNAS if p.endswith('/dev_' + address.replace(':', '_').upper()))
    ours, far_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        self.connection.call_blocking(sender, profile_path, 'org.bluez.Profile1', 'NewConnection', 'oha{sv}',
                                      (dbus.ObjectPath(path), dbus.types.UnixFd(ours.fileno()), {}), timeout=5)
        return ''
    except dbus.exceptions.DBusException as error:
        return error.get_dbus_name()
    finally:
        ours.close()
        far_end.close()


def load(mock, parameters):
    bluez5.load(mock, parameters)
    manager = mockobject.objects['/org/bluez']
    manager.methods[PROFILE_MANAGER_IFACE]['RegisterProfile'] = ('osa{sv}', '', '', _register_profile)
    manager.methods[PROFILE_MANAGER_IFACE]['UnregisterProfile'] = ('o', '', '', _unregister_profile)

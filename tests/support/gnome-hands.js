// The hands and eyes of a test on a headless GNOME Shell, under gjs: the screen read back through
// org.gnome.Shell.Screenshot, which answers only a program that owns an allow-listed name such as
// org.gnome.Screenshot (taken here, by the test's helper; the capture itself never does), and
// keys pressed through mutter's remote desktop session. One command a line on standard input,
// "ok" or "fail …" a line on standard output:
//   shot PATH        the whole stage into the PNG at PATH
//   key KEYSYM       press and release (a number, e.g. 0xff0d for Return)
//   move X Y         the pointer to (X, Y) on the stage (the layout's units), by relative motion
//                    from where it is: it starts in the top left corner, pushed there at the start
//   button 1|0       the left button down or up
const {Gio, GLib} = imports.gi;

const bus = Gio.DBus.session;
const call = (name, path, iface, method, args, type) =>
    bus.call_sync(name, path, iface, method, args, type ? new GLib.VariantType(type) : null, 0, 10000, null);

const ownerId = Gio.bus_own_name_on_connection(bus, 'org.gnome.Screenshot', 0, null, null);
const session = call('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop',
    'org.gnome.Mutter.RemoteDesktop', 'CreateSession', null, '(o)').deepUnpack()[0];
const remote = (method, args) => call('org.gnome.Mutter.RemoteDesktop', session,
    'org.gnome.Mutter.RemoteDesktop.Session', method, args, null);
remote('Start', null);
const press = (keysym, down) => remote('NotifyKeyboardKeysym', new GLib.Variant('(ub)', [keysym, down]));
// The virtual keyboard appears with its first key, which Qt does not see: a throwaway Shift.
press(0xffe1, true);
press(0xffe1, false);
// Motion is relative (absolute motion needs a screen cast stream): from the top left corner on.
remote('NotifyPointerMotionRelative', new GLib.Variant('(dd)', [-100000, -100000]));
let pointer = [0, 0];

const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0, close_fd: false})});
const out = line => { print(line); };
const loop = new GLib.MainLoop(null, false);
// The name is ours once the bus says so; then the commands are read.
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 100, () => {
    out('ready');
    for (;;) {
        const [line] = input.read_line_utf8(null);
        if (line === null || line === 'quit')
            break;
        const [command, argument] = [line.split(' ')[0], line.substring(line.indexOf(' ') + 1)];
        try {
            if (command === 'shot') {
                const [done] = call('org.gnome.Shell.Screenshot', '/org/gnome/Shell/Screenshot',
                    'org.gnome.Shell.Screenshot', 'Screenshot', new GLib.Variant('(bbs)', [false, false, argument]),
                    '(bs)').deepUnpack();
                out(done ? 'ok' : 'fail screenshot');
            } else if (command === 'move') {
                const [x, y] = argument.split(' ').map(parseFloat);
                remote('NotifyPointerMotionRelative', new GLib.Variant('(dd)', [x - pointer[0], y - pointer[1]]));
                pointer = [x, y];
                out('ok');
            } else if (command === 'button') {
                // BTN_LEFT
                remote('NotifyPointerButton', new GLib.Variant('(ib)', [0x110, argument === '1']));
                out('ok');
            } else if (command === 'key') {
                const keysym = parseInt(argument);
                press(keysym, true);
                press(keysym, false);
                out('ok');
            } else {
                out('fail unknown command');
            }
        } catch (e) {
            out('fail ' + e.message.replace(/\n/g, ' '));
        }
    }
    remote('Stop', null);
    Gio.bus_unown_name(ownerId);
    loop.quit();
    return false;
});
loop.run();

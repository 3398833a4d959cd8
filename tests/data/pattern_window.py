#!/usr/bin/python3
"""A GTK 3 window for the real-desktop tests: every pixel of its content differs from its
neighbours, so a shift by one pixel or a squeeze shows.

pattern_window.py X Y WIDTH HEIGHT [--csd] [--popup RRGGBB | --plain RRGGBB | --dock RRGGBB]
  --csd    a header bar: GTK draws the title bar (and, where the window manager allows, a shadow)
  --popup  an override-redirect window of one colour instead, which takes no focus
  --plain  an ordinary window of one colour
  --dock   an undecorated panel of one colour (its struts are the caller's to set)
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

import cairo  # noqa: E402


def pattern(width, height):
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    stride = surface.get_stride()
    data = surface.get_data()
    row = bytearray(stride)
    for y in range(height):
        for x in range(width):
            row[4 * x] = (x * 37 + y * 11) & 255  # blue
            row[4 * x + 1] = (y * 53 + x * 5) & 255  # green
            row[4 * x + 2] = ((x ^ y) * 29) & 255  # red
            row[4 * x + 3] = 255
        data[y * stride:(y + 1) * stride] = row
    surface.mark_dirty()
    return surface


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    plain = [flag for flag in ("--popup", "--plain", "--dock") if flag in sys.argv]
    if plain:
        colour = sys.argv[sys.argv.index(plain[0]) + 1]
        if plain[0] == "--popup":
            window = Gtk.Window(type=Gtk.WindowType.POPUP)
        else:
            window = Gtk.Window(title="Plain")
        if plain[0] == "--dock":
            window.set_title("Dock")
            window.set_type_hint(Gdk.WindowTypeHint.DOCK)
            window.set_decorated(False)
        area = Gtk.DrawingArea()
        rgb = [int(colour[i:i + 2], 16) / 255 for i in (0, 2, 4)]

        def draw_plain(_widget, cr):
            cr.set_source_rgb(*rgb)
            cr.paint()

        area.connect("draw", draw_plain)
    else:
        window = Gtk.Window(title="Pattern")
        if "--csd" in sys.argv:
            bar = Gtk.HeaderBar(title="Pattern")
            bar.set_show_close_button(True)
            window.set_titlebar(bar)
        area = Gtk.DrawingArea()
        surface = pattern(width, height)

        def draw_pattern(_widget, cr):
            cr.set_source_surface(surface, 0, 0)
            cr.paint()

        area.connect("draw", draw_pattern)
    area.set_size_request(width, height)
    window.add(area)
    window.set_resizable(False)
    window.move(x, y)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()

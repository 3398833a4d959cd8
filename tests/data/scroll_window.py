#!/usr/bin/python3
"""A GTK 3 window for the scrolling-capture tests: a tall picture in a scrolled window, with an
optional fixed bar above it and one below it, undecorated at a given place.

scroll_window.py X Y WIDTH HEIGHT PICTURE [--header N] [--footer N] [--blank-pointer]
  HEIGHT is the scrolled view's; the bars add theirs. --blank-pointer hides the pointer over the
  window (a compositor without a cursor plane draws it into the screen's pixels). One wheel notch moves the picture by a
  fixed amount: no kinetic or overlay scrolling, and no scrollbar inside the view.
"""
import os
import sys

os.environ["GTK_OVERLAY_SCROLLING"] = "0"

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402


def bar(width, height, rgb):
    """A bar with a dark mark at its left, so that a shifted bar shows."""
    area = Gtk.DrawingArea()
    area.set_size_request(width, height)

    def draw(_widget, cr):
        cr.set_source_rgb(*rgb)
        cr.paint()
        cr.set_source_rgb(0.1, 0.1, 0.1)
        cr.rectangle(6, height / 3, 60, height / 3)
        cr.fill()

    area.connect("draw", draw)
    return area


def option(name):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else 0


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    picture = sys.argv[5]
    header, footer = option("--header"), option("--footer")
    window = Gtk.Window(title="Scroll")
    window.set_decorated(False)
    window.move(x, y)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    if header:
        box.pack_start(bar(width, header, (0.2, 0.4, 0.85)), False, False, 0)
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.EXTERNAL)
    scrolled.set_kinetic_scrolling(False)
    scrolled.set_overlay_scrolling(False)
    scrolled.set_size_request(width, height)
    image = Gtk.Image.new_from_pixbuf(GdkPixbuf.Pixbuf.new_from_file(picture))
    image.set_halign(Gtk.Align.START)
    image.set_valign(Gtk.Align.START)
    scrolled.add(image)
    box.pack_start(scrolled, True, True, 0)
    if footer:
        box.pack_start(bar(width, footer, (0.85, 0.5, 0.15)), False, False, 0)
    window.add(box)
    window.set_default_size(width, height + header + footer)
    window.set_resizable(False)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    window.move(x, y)
    if "--blank-pointer" in sys.argv:
        display = window.get_display()
        window.get_window().set_cursor(Gdk.Cursor.new_for_display(display, Gdk.CursorType.BLANK_CURSOR))
    Gtk.main()


if __name__ == "__main__":
    main()

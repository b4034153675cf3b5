/* The yardstick for the native benchmark: the same window and the same two toggle buttons as the
 * native form1, written straight on Xlib with nothing in between. Its button face comes from the
 * X resources (*btnFace: #rrggbb) as form1's does, and each paint reaches the window as one
 * picture, drawn in a pixmap and copied.
 *
 * Built again with the start-up steps the native form1 must take, to show what they cost:
 * - PLAIN_CLIENT_LEADER (plain_leader): the hidden client-leader window, named by the main window
 *   as its client leader and window group;
 * - PLAIN_ICONS as well (plain_startup): every image of the icon file, embedded in the program
 *   and decoded at start-up (libpng for the PNG image), set on both windows as _NET_WM_ICON. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef PLAIN_ICONS
#include "icon.h"
#endif

typedef struct {
    int left, top, width, height;
    int raised;
} Button;

/* Creation order is z-order: the second button lies inside the first and is hit first. */
static Button buttons[] = {
    {100, 100, 200, 50, 1},
    {160, 120, 50, 20, 1},
};
enum { ButtonCount = sizeof buttons / sizeof buttons[0], Width = 400, Height = 300 };

static unsigned long face, white, gray;

static unsigned long Pixel(const Visual* visual, unsigned r, unsigned g, unsigned b)
{
    /* A TrueColor visual's masks take the top bits of each 8-bit channel. */
    unsigned long pixel = 0;
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    const unsigned channels[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        unsigned long mask = masks[i];
        int shift = 0, bits = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1) {
            mask >>= 1;
            ++bits;
        }
        pixel |= (unsigned long)(channels[i] >> (8 - bits)) << shift;
    }
    return pixel;
}

/* The button face from the X resources, Windows' own by default. */
static unsigned long ButtonFace(Display* display, const Visual* visual)
{
    unsigned r = 0xF0, g = 0xF0, b = 0xF0;
    const char* resources = XResourceManagerString(display);
    if (resources) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = NULL;
        XrmValue value;
        if (XrmGetResource(database, "plain.btnFace", "Plain.BtnFace", &type, &value) && value.addr)
            if (sscanf(value.addr, "#%2x%2x%2x", &r, &g, &b) != 3)
                r = g = b = 0xF0;
        XrmDestroyDatabase(database);
    }
    return Pixel(visual, r, g, b);
}

static void PaintButton(Display* display, Drawable d, GC gc, const Button* b)
{
    const int l = b->left, t = b->top, r = b->left + b->width, bottom = b->top + b->height;
    XSetForeground(display, gc, face);
    XFillRectangle(display, d, gc, l, t, (unsigned)b->width, (unsigned)b->height);
    /* Zero-width lines with CapNotLast leave out their end point, as a line does on Windows. */
    XSetForeground(display, gc, b->raised ? white : gray);
    XDrawLine(display, d, gc, l, t, l, bottom);
    XDrawLine(display, d, gc, l, t, r, t);
    XSetForeground(display, gc, b->raised ? gray : white);
    XDrawLine(display, d, gc, r, t, r, bottom);
    XDrawLine(display, d, gc, l, bottom, r, bottom);
}

static void Paint(Display* display, Window window, Pixmap back, GC gc)
{
    XSetForeground(display, gc, face);
    XFillRectangle(display, back, gc, 0, 0, Width, Height);
    for (int i = 0; i < ButtonCount; ++i)
        PaintButton(display, back, gc, &buttons[i]);
    XCopyArea(display, back, window, gc, 0, 0, Width, Height, 0, 0);
}

/* The topmost button that strictly contains the point flips; a release anywhere else does nothing.
 */
static int Release(int x, int y)
{
    for (int i = ButtonCount - 1; i >= 0; --i) {
        Button* b = &buttons[i];
        if (b->left < x && x < b->left + b->width && b->top < y && y < b->top + b->height) {
            b->raised = !b->raised;
            return 1;
        }
    }
    return 0;
}

static const char* displayName;

static int ConnectionLost(Display* display)
{
    (void)display;
    fprintf(stderr, "plain: lost the connection to X display %s\n", displayName);
    _exit(1);
}

int main(int argc, char** argv)
{
    displayName = XDisplayName(NULL);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        if (*displayName)
            fprintf(stderr, "plain: cannot open X display %s\n", displayName);
        else
            fprintf(stderr, "plain: cannot open an X display: DISPLAY is not set\n");
        return 1;
    }
    XSetIOErrorHandler(ConnectionLost);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const Window root = RootWindow(display, screen);
    face = ButtonFace(display, visual);
    white = Pixel(visual, 255, 255, 255);
    gray = Pixel(visual, 128, 128, 128);

    XSetWindowAttributes attributes;
    attributes.background_pixmap = None; /* every paint covers the whole window */
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    const Window window =
        XCreateWindow(display, root, 606, 201, Width, Height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWEventMask, &attributes);

    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize | PWinGravity;
    size->x = 606;
    size->y = 201;
    size->width = Width;
    size->height = Height;
    size->win_gravity = NorthWestGravity;
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XClassHint* classHint = XAllocClassHint();
    classHint->res_name = "plain";
    classHint->res_class = "Plain";
    char title[] = "Form1";
    XTextProperty name;
    char* list[] = {title};
    XStringListToTextProperty(list, 1, &name);

#ifdef PLAIN_CLIENT_LEADER
    const Window leader = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    hints->flags |= WindowGroupHint;
    hints->window_group = leader;
    XChangeProperty(display, window, XInternAtom(display, "WM_CLIENT_LEADER", False), XA_WINDOW, 32,
                    PropModeReplace, (const unsigned char*)&leader, 1);
    XChangeProperty(display, leader, XInternAtom(display, "WM_CLIENT_LEADER", False), XA_WINDOW, 32,
                    PropModeReplace, (const unsigned char*)&leader, 1);
#endif
    XSetWMProperties(display, window, &name, &name, argv, argc, size, hints, classHint);
    XFree(name.value);
    XFree(size);
    XFree(hints);
    XFree(classHint);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, (const unsigned char*)title, (int)strlen(title));
    const long pid = (long)getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&pid, 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
#ifdef PLAIN_ICONS
    unsigned long count = 0;
    unsigned long* icon = DecodeIcon(&count);
    if (icon) {
        const Atom netIcon = XInternAtom(display, "_NET_WM_ICON", False);
        XChangeProperty(display, window, netIcon, XA_CARDINAL, 32, PropModeReplace,
                        (const unsigned char*)icon, (int)count);
        XChangeProperty(display, leader, netIcon, XA_CARDINAL, 32, PropModeReplace,
                        (const unsigned char*)icon, (int)count);
        free(icon);
    }
#endif

    const Pixmap back =
        XCreatePixmap(display, window, Width, Height, (unsigned)DefaultDepth(display, screen));
    const GC gc = XCreateGC(display, back, 0, NULL);
    XSetLineAttributes(display, gc, 0, LineSolid, CapNotLast, JoinMiter);
    XMapWindow(display, window);

    int dirty = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            dirty = 1;
            break;
        case ButtonRelease:
            if (event.xbutton.button <= Button3 && Release(event.xbutton.x, event.xbutton.y))
                dirty = 1;
            break;
        case ClientMessage:
            if ((Atom)event.xclient.data.l[0] == deleteWindow) {
                XCloseDisplay(display);
                return 0;
            }
            break;
        }
        /* Everything already here is handled before one paint shows it all. */
        if (dirty && !XPending(display)) {
            Paint(display, window, back, gc);
            XFlush(display);
            dirty = 0;
        }
    }
}

// The page's side of the browser back end (web.cpp): starts the program, queues what the page
// reports for its event loop, puts its pictures on the canvas, keeps the widgets' accessible
// buttons over them, and shows the failure box.
var Form1Shell = (function () {
  'use strict';
  var root = document.documentElement;
  var canvas = document.getElementById('form1');
  var host = canvas.parentNode;
  var context = canvas.getContext('2d');
  var box = document.getElementById('form1-box');
  var boxTitle = document.getElementById('form1-box-title');
  var boxText = document.getElementById('form1-box-text');
  var boxOk = document.getElementById('form1-box-ok');
  var boxCancel = document.getElementById('form1-box-cancel');
  // The program's name titles the box, as the executable's name does on the desktop.
  var script = document.currentScript;
  var program = script ? script.src.replace(/[?#].*$/, '').replace(/^.*\//, '')
                                   .replace(/\.js$/, '') : 'form1';
  var queue = [];
  var wake = null;
  var proxies = [];
  var ended = false;

  // Event kinds as web.cpp numbers them.
  var PRESS = 1, RELEASE = 2, ACTION = 3, SCALE = 4, BOX_ANSWER = 5;

  function post(kind, button, shift, x, y, value) {
    if (ended)
      return;
    queue.push([button, shift, x, y, value, kind]);
    if (wake) {
      var w = wake;
      wake = null;
      w();
    }
  }

  // The next event for the program's loop, written to its five doubles at `out`.
  function next(out) {
    return new Promise(function (resolve) {
      function take() {
        var event = queue.shift();
        HEAPF64.set(event.slice(0, 5), out >> 3);
        resolve(event[5]);
      }
      if (queue.length)
        take();
      else
        wake = take;
    });
  }

  function ratio() {
    return window.devicePixelRatio || 1;
  }

  // A change of the screen's density (another screen, a zoom) fires once per query: ask anew.
  function watchRatio() {
    var query = matchMedia('(resolution: ' + ratio() + 'dppx)');
    query.addEventListener('change', function changed() {
      query.removeEventListener('change', changed);
      post(SCALE, 0, 0, 0, 0, ratio());
      watchRatio();
    });
  }

  function shiftOf(e) {
    return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0) |
           (e.buttons & 1 ? 8 : 0) | (e.buttons & 2 ? 16 : 0) | (e.buttons & 4 ? 32 : 0);
  }

  function postMouse(kind, e) {
    var r = canvas.getBoundingClientRect();
    post(kind, e.button, shiftOf(e), e.clientX - r.left, e.clientY - r.top, 0);
  }

  // The proxy that assistive technology aimed an event at: the pointer's own events go to what
  // lies at their point, or to the host that captured it; a screen reader's action goes to its
  // proxy at the proxy's centre, where a smaller widget may lie over it. -1 for the pointer's.
  function aimedAt(e) {
    var index = proxies.indexOf(e.target);
    if (index < 0 || document.elementFromPoint(e.clientX, e.clientY) === e.target)
      return -1;
    return index;
  }

  function listen() {
    // A press on the form captures the pointer, so that its release comes from outside too.
    host.addEventListener('pointerdown', function (e) {
      if (!ended && e.button <= 2 && aimedAt(e) < 0) {
        try {
          host.setPointerCapture(e.pointerId);
        } catch (error) {
          // A pointer that is no longer down has nothing to capture.
        }
      }
    });
    // Every button's press and release, a second one held with the first included (which gives
    // no pointerup); the back end sorts them by the desktop's rule. Back and forward do nothing.
    // A press beside the open box (on its backdrop) leaves the keyboard's focus in the box, as a
    // click on the window does on the desktop.
    window.addEventListener('mousedown', function (e) {
      if (e.button > 2 || host.contains(e.target) || (box.open && e.target === box))
        e.preventDefault();
      if (e.button <= 2 && aimedAt(e) < 0)
        postMouse(PRESS, e);
    }, true);
    window.addEventListener('mouseup', function (e) {
      if (e.button > 2)
        e.preventDefault();
      else if (aimedAt(e) < 0)
        postMouse(RELEASE, e);
    }, true);
    // The keyboard's click (detail 0) and a screen reader's are a proxy's default action; the
    // pointer's click was its release already.
    host.addEventListener('click', function (e) {
      var index = proxies.indexOf(e.target);
      if (index >= 0 && (e.detail === 0 || aimedAt(e) >= 0))
        post(ACTION, 0, 0, 0, 0, index);
    });
    // The failure's text alone may be selected, to be copied.
    ['auxclick', 'contextmenu', 'selectstart', 'dragstart'].forEach(function (type) {
      window.addEventListener(type, function (e) {
        if (type !== 'selectstart' || !boxText.contains(e.target))
          e.preventDefault();
      });
    });
    // The wheel does nothing on the page, but scrolls a long failure text in the box.
    window.addEventListener('wheel', function (e) {
      if (!boxText.contains(e.target))
        e.preventDefault();
    }, {passive: false});
    boxOk.addEventListener('click', function () {
      answer(1);
    });
    boxCancel.addEventListener('click', function () {
      answer(0);
    });
    // Escape, like closing the box, answers with its last button: Cancel, or OK, which also
    // means the program ends.
    box.addEventListener('cancel', function (e) {
      e.preventDefault();
      answer(0);
    });
    watchRatio();
  }

  function answer(value) {
    if (!box.open)
      return;
    box.close();
    post(BOX_ANSWER, 0, 0, 0, 0, value);
  }

  function put(pixels, width, height, logicalWidth, logicalHeight) {
    if (canvas.width !== width)
      canvas.width = width;
    if (canvas.height !== height)
      canvas.height = height;
    canvas.style.width = logicalWidth + 'px';
    canvas.style.height = logicalHeight + 'px';
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    context.putImageData(new ImageData(bytes, width, height), 0, 0);
  }

  // One button per widget, in z-order (later ones on top), over the widget's rectangle; the
  // clip leaves out its left and top edge lines, so that a point on any edge falls to what lies
  // below, as the form's own hit test has it (a box's right and bottom edges are outside it).
  function proxy(index, left, top, right, bottom, pressed, name) {
    var p = proxies[index];
    if (!p) {
      p = document.createElement('button');
      p.type = 'button';
      p.className = 'form1-proxy';
      host.appendChild(p);
      proxies[index] = p;
    }
    if (name)
      p.setAttribute('aria-label', name);
    else
      p.removeAttribute('aria-label');
    p.setAttribute('aria-pressed', pressed ? 'true' : 'false');
    p.style.left = left + 'px';
    p.style.top = top + 'px';
    p.style.width = Math.max(right - left, 0) + 'px';
    p.style.height = Math.max(bottom - top, 0) + 'px';
  }

  function proxiesEnd(count) {
    while (proxies.length > count)
      host.removeChild(proxies.pop());
    if (!root.dataset.form1)
      root.dataset.form1 = 'running';
  }

  function showBox(message, canContinue) {
    boxTitle.textContent = program;
    boxText.textContent = message;
    boxCancel.hidden = !canContinue;
    box.showModal();
    boxOk.focus();
  }

  function end(code) {
    if (ended)
      return;
    ended = true;
    queue.length = 0;
    while (proxies.length)
      host.removeChild(proxies.pop());
    if (box.open)
      box.close();
    root.dataset.form1 = 'exited:' + code;
  }

  function caption(text) {
    document.title = text;
  }

  return {
    queue: queue, next: next, ratio: ratio, put: put, proxy: proxy, proxiesEnd: proxiesEnd,
    showBox: showBox, caption: caption, listen: listen, end: end
  };
})();

Module['noInitialRun'] = true;
// The page's query parameters are the program's environment (form1_failing_handler.html
// ?FORM1_FAIL_PAINT=1), for a program that reads any.
Module['preRun'] = function () {
  if (typeof ENV === 'undefined')
    return;
  new URLSearchParams(location.search).forEach(function (value, name) {
    ENV[name] = value;
  });
};
Module['print'] = function (text) {
  console.log(text);
};
Module['printErr'] = function (text) {
  console.error(text);
};
Module['onExit'] = function (code) {
  Form1Shell.end(code);
};
Module['onAbort'] = function () {
  Form1Shell.end(134);
};
// main runs suspended whenever it waits, so its exit code comes when the promise settles.
Module['onRuntimeInitialized'] = function () {
  Form1Shell.listen();
  ccall('main', 'number', ['number', 'number'], [0, 0], {async: true}).then(function (code) {
    try {
      exit(code);
    } catch (e) {
      // exit ends the program by throwing its status; the page goes on.
      if (!(e instanceof ExitStatus))
        throw e;
    }
  });
};

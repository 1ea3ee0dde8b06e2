// The page bridge, injected into every page's top frame at document start. Page calls are
// POST requests to the page-call scheme carrying the call in the Corvala-Call header (the
// native side never reads request bodies), a long one in pieces; it answers {ok, value} or
// {ok, error}.
(() => {
  'use strict';
  if (window.__CORVALA__) return;
  const IPC_URL = '@IPC_URL@';
  // Taken now, before page scripts can wrap or replace them.
  const fetchNative = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;

  // Header values are bytes: printable ASCII but '%' travels as it is, everything else as
  // percent-encoded UTF-8. JSON.stringify escapes lone surrogates, so every match encodes.
  const encodeCall = (text) => text.replace(/[^\x20-\x24\x26-\x7e]/gu, (c) => encode(c));

  // The client reads calls longer than LONG_CALL one after the other, holds at most
  // LONG_IN_FLIGHT of their text at once and hears none longer than MAX_CALL. Each one costs
  // the client a few times its length while it waits, so long calls are sent only when they
  // fit, and every call after a waiting one waits too: calls arrive in the order made. A call
  // longer than PIECE goes in pieces of that length, each sent once the one before it is
  // answered (the client takes a few milliseconds per MiB of header); the calls after it wait
  // until its last piece is sent.
  const [LONG_CALL, LONG_IN_FLIGHT, MAX_CALL, PIECE] =
    /*@CALL_LIMITS@*/ [65536, 20971520, 20971520, 4194304];
  let longInFlight = 0;
  let piecing = false;
  let lastPiecedCall = 0;
  const waiting = [];

  function sendWaiting() {
    while (waiting.length > 0 && !piecing) {
      const length = waiting[0].length;
      const long = length > LONG_CALL;
      if (long && longInFlight > 0 && longInFlight + length > LONG_IN_FLIGHT) return;
      waiting.shift().send(long);
    }
  }

  const post = (headers) => fetchNative(IPC_URL, {
    method: 'POST', headers, cache: 'no-store', credentials: 'omit',
  });

  // Each piece is named "ID OFFSET LENGTH"; the client answers each but the last with null,
  // and the last with the call's answer. A piece refused ends the call with its answer.
  async function sendPieces(call) {
    const name = String(++lastPiecedCall) + ' ';
    piecing = true;
    try {
      for (let at = 0; ; at += PIECE) {
        const headers = {
          'Corvala-Call': call.slice(at, at + PIECE),
          'Corvala-Call-Piece': name + at + ' ' + call.length,
        };
        if (at + PIECE >= call.length) {
          const last = post(headers);
          piecing = false;
          sendWaiting();
          return await last;
        }
        const response = await post(headers);
        const answer = await response.clone().json();
        if (!answer || answer.ok !== true) return response;
      }
    } finally {
      if (piecing) {
        piecing = false;
        sendWaiting();
      }
    }
  }

  function send(call) {
    if (call.length > MAX_CALL) {
      return Promise.reject('request too large (more than ' + MAX_CALL + ' bytes)');
    }
    return new Promise((resolve, reject) => {
      waiting.push({
        length: call.length,
        send: (long) => {
          if (long) longInFlight += call.length;
          const done = () => {
            if (long) longInFlight -= call.length;
            sendWaiting();
          };
          (call.length > PIECE ? sendPieces(call) : post({ 'Corvala-Call': call }))
            .then((response) => { done(); resolve(response); },
                  (error) => { done(); reject(error); });
        },
      });
      sendWaiting();
    });
  }

  function invoke(cmd, args) {
    return Promise.resolve()
      .then(() => encodeCall(stringify({ cmd: String(cmd), args: args === undefined ? {} : args })))
      .then((call) => send(call).catch((error) => {
        if (typeof error === 'string') throw error;
        // The client answers a page it does not hear without letting it read the answer.
        throw 'command ' + String(cmd) + ' not allowed: the client does not hear calls from ' +
          'this page';
      }))
      .then((response) => response.json())
      .then((answer) => {
        if (answer && answer.ok === true) return answer.value;
        throw answer && typeof answer.error === 'string' ? answer.error : 'invalid answer';
      });
  }

  // Page-side handlers by id; the native side keeps the listener ids.
  const handlers = new Map();
  const handlerOfListener = new Map();
  let nextHandler = 1;

  function unlisten(event, eventId) {
    const handler = handlerOfListener.get(eventId);
    if (handler !== undefined) {
      handlers.delete(handler);
      handlerOfListener.delete(eventId);
    }
    return invoke('plugin:event|unlisten', { event, eventId });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      (eventId) => {
        handlerOfListener.set(eventId, id);
        return () => unlisten(event, eventId);
      },
      (error) => {
        handlers.delete(id);
        throw error;
      });
  }

  // The native side passes the payload as JSON text: read with JSON.parse, a key such as
  // "__proto__" stays an own key of the payload, as it was sent.
  function deliver(id, event, listenerId, payload) {
    const handler = handlers.get(id);
    if (!handler) return;
    try {
      handler({ event, id: listenerId, payload: parse(payload) });
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  }

  // One namespace per service: window.__CORVALA__.window.isMaximized(args) is
  // core.invoke('plugin:window|is_maximized', args). What a page may call is decided by the
  // native side's capability check, not by what is listed here.
  const services = {
    app: ['core:app', 'version name identifier shell_version bundle_type register_listener ' +
          'remove_listener supports_multiple_windows'],
    image: ['core:image', 'new from_bytes from_path rgba size'],
    menu: ['core:menu', 'new append prepend insert remove remove_at items get popup ' +
           'create_default set_as_app_menu set_as_window_menu text set_text is_enabled ' +
           'set_enabled set_accelerator set_as_windows_menu_for_nsapp ' +
           'set_as_help_menu_for_nsapp is_checked set_checked set_icon'],
    path: ['core:path', 'resolve_directory resolve normalize join dirname extname basename ' +
           'is_absolute'],
    resources: ['core:resources', 'close'],
    tray: ['core:tray', 'new get_by_id remove_by_id set_icon set_menu set_tooltip set_title ' +
           'set_visible set_temp_dir_path set_icon_as_template set_icon_with_as_template ' +
           'set_show_menu_on_left_click'],
    webview: ['core:webview', 'get_all_webviews webview_position webview_size ' +
              'internal_toggle_devtools'],
    window: ['core:window', 'get_all_windows scale_factor inner_position outer_position ' +
             'inner_size outer_size is_fullscreen is_minimized is_maximized is_focused ' +
             'is_decorated is_resizable is_maximizable is_minimizable is_closable is_visible ' +
             'is_enabled title current_monitor primary_monitor monitor_from_point ' +
             'available_monitors cursor_position theme is_always_on_top activity_name ' +
             'scene_identifier internal_toggle_maximize maximize minimize unmaximize ' +
             'set_focus set_fullscreen set_title start_dragging'],
    autostart: ['autostart', 'enable disable is_enabled'],
    clipboard: ['clipboard-manager', 'read_text write_text'],
    deepLink: ['deep-link', 'get_current register unregister is_registered'],
    dialog: ['dialog', 'message open save'],
    globalShortcut: ['global-shortcut',
                     'register register_all unregister unregister_all is_registered'],
    notification: ['notification', 'is_permission_granted request_permission notify ' +
                   'register_action_types register_listener cancel get_pending remove_active ' +
                   'get_active check_permissions show batch list_channels delete_channel ' +
                   'create_channel permission_state'],
    opener: ['opener', 'open_url reveal_item_in_dir'],
    windowState: ['window-state', 'save_window_state restore_state filename'],
  };
  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const namespaces = {};
  for (const [key, [service, names]] of Object.entries(services)) {
    const prefix = 'plugin:' + service.replace(/^core:/, '') + '|';
    const ns = {};
    for (const name of names.split(' ')) ns[camel(name)] = (args) => invoke(prefix + name, args);
    namespaces[key] = Object.freeze(ns);
  }

  // The client's own commands, as the client offers them: [name, command, parameters].
  const helpers = /*@PAGE_HELPERS@*/ [];
  namespaces.client = Object.freeze(Object.fromEntries(helpers.map(([name, command, params]) =>
    [name, (...values) => invoke(command,
                                 Object.fromEntries(params.map((p, i) => [p, values[i]])))])));

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen,
      unlisten,
      emit: (event, payload) =>
        invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        invoke('plugin:event|emit_to',
               { target, event, payload: payload === undefined ? null : payload }),
    }),
    ...namespaces,
    __deliver: deliver,
  });
  Object.defineProperty(window, '__CORVALA__', {
    value: api, writable: false, configurable: false, enumerable: false,
  });

  // Dialogs: a native message box that does not block the page, and a confirmation that
  // answers with a promise.
  const text = (value) => (value === undefined ? '' : String(value));
  window.alert = function alert(message) {
    invoke('plugin:dialog|message', { message: text(message), kind: 'info', buttons: 'Ok' })
      .catch(() => {});
  };
  window.confirm = function confirm(message) {
    return invoke('plugin:dialog|message',
                  { message: text(message), kind: 'info', buttons: 'OkCancel' })
      .then((button) => button === 'Ok' || button === 'Yes' || button === true, () => false);
  };

  // Notifications are shown by the desktop; the permission is the native side's answer.
  let permission = 'default';
  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = text(title);
      this.body = text(options.body);
      this.icon = text(options.icon);
      this.tag = text(options.tag);
      this.data = options.data === undefined ? null : options.data;
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      invoke('plugin:notification|notify',
             { options: { title: this.title, body: this.body, icon: this.icon } })
        .then(() => this.#fire('show'), () => this.#fire('error'));
    }
    #fire(type) {
      const event = new Event(type);
      this.dispatchEvent(event);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
    }
    close() {}
    static get permission() { return permission; }
    static requestPermission(callback) {
      const answer = invoke('plugin:notification|request_permission', {})
        .then((state) => (typeof state === 'string' ? state : 'granted'), () => 'denied')
        .then((state) => {
          permission = state;
          if (typeof callback === 'function') callback(state);
          return state;
        });
      return answer;
    }
  }
  Object.defineProperty(window, 'Notification', {
    value: Notification, writable: true, configurable: true,
  });
  invoke('plugin:notification|is_permission_granted', {})
    .then((granted) => { if (granted === true) permission = 'granted'; }, () => {});

  // Links of this (top) document that leave the web view go to the system's default handler
  // through the opener: http and https links that would open a new window or are clicked with
  // Ctrl or Shift, and mailto: and tel: links. There the native side knows this frame's origin
  // and lets one link through per press of the user. Frames never reach this listener; what
  // they would hand to the system the native navigation policy refuses unless it can tell
  // that a product page asked.
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0 || event.metaKey ||
        event.altKey) return;
    const link = event.composedPath().find(
      (node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!external.has(url.protocol)) return;
    const blank = (link.target || '').toLowerCase() === '_blank';
    const handler = url.protocol === 'mailto:' || url.protocol === 'tel:';
    if (!blank && !handler && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();

"""The web process's sandbox: bubblewrap and seccomp confine it (own mount namespace, none of
the user's files), and what pages do still works inside it: WebGL, media decoding and
playback, downloads, the file chooser, the camera and microphone prompt."""

import io
import math
import os
import signal
import struct
import subprocess
import time
import wave

from harness.sandbox import Failure, wait_for
from scenarios.common import expect, focus, start_client, web_processes

NO_SANDBOX = "corvala: web content runs without a sandbox"
KNOWN_BINDS = (".cache/app.corvala.desktop", ".local/share/app.corvala.desktop/mediakeys",
               "run/webkitgtk")


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].strip()
    return None


def tone_wav(seconds=1.0, rate=8000):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(
            struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate)))
            for i in range(int(seconds * rate))))
    return out.getvalue()


def sandboxed_start(sb):
    client, window, agent = start_client(sb)
    procs = wait_for(lambda: web_processes(client), 20,
                     "a WebKitWebProcess below the client (pid %d)" % client.pid)
    expect(not client.stderr_lines(NO_SANDBOX), "the sandbox started: %s" % client.stderr())
    return client, window, agent, procs


def web_process_is_confined(sb):
    """Every web process of the client has a seccomp filter, a mount namespace of its own and
    no view of the home folder; the page on it still reaches the client."""
    sb.start()
    secret = os.path.join(sb.home, "secret.txt")
    with open(secret, "w") as f:
        f.write("the user's own file")
    # Another program's cache: the cache home the engine binds in is the client's own folder.
    other_cache = os.path.join(sb.xdg["XDG_CACHE_HOME"], "thumbnails", "normal", "a.png")
    os.makedirs(os.path.dirname(other_cache), exist_ok=True)
    with open(other_cache, "w") as f:
        f.write("another program's cache")
    client, window, agent, procs = sandboxed_start(sb)
    own_mnt = os.readlink("/proc/%d/ns/mnt" % client.pid)
    for pid in procs:
        with open("/proc/%d/mountinfo" % pid) as src, \
                open(os.path.join(sb.artifacts, "web-process-%d.mountinfo" % pid), "w") as dst:
            dst.write(src.read())
        expect(status_field(pid, "Seccomp") == "2",
               "web process %d Seccomp %r" % (pid, status_field(pid, "Seccomp")))
        mnt = os.readlink("/proc/%d/ns/mnt" % pid)
        expect(mnt != own_mnt, "web process %d shares the client's mount namespace %s" %
               (pid, mnt))
        root = "/proc/%d/root" % pid
        home = root + sb.home
        seen = sorted(os.path.relpath(os.path.join(d, n), home)
                      for d, dirs, files in os.walk(home) for n in dirs + files)
        # Of the home folder the engine itself binds in only the cache home (the client's own
        # folder: the engine's, shader, font and media caches), the profile's media-keys
        # folder and its bus proxy in the runtime folder (which the sandbox of these tests
        # keeps under HOME).
        beyond = [p for p in seen if not any(p == a or p.startswith(a + "/") or
                                             a.startswith(p + "/") for a in KNOWN_BINDS)]
        expect(beyond == [], "web process %d sees in the home folder: %r" % (pid, beyond))
        for private in (secret, other_cache, sb.state_file, os.path.join(
                sb.xdg["XDG_DATA_HOME"], "app.corvala.desktop", "cookies.sqlite"),
                sb.xdg["XDG_CONFIG_HOME"]):
            expect(not os.path.exists(root + private), "web process %d can reach %s" %
                   (pid, private))
    # The client itself is not confined: it sees the file the web process cannot.
    expect(os.path.exists("/proc/%d/root%s" % (client.pid, secret)), "the client sees HOME")
    res = sb.origin.invoke(agent, "plugin:app|version")
    expect(res.get("ok") and res.get("value") == "1.1.0", "a page call answers: %r" % res)
    sb.origin.note("web processes %r confined" % procs)


def webgl_pixel(sb, agent):
    """A WebGL canvas cleared to red, read back."""
    return sb.origin.value(agent, """
        const c = document.createElement('canvas'); c.width = c.height = 4;
        const gl = c.getContext('webgl');
        if (!gl) return 'no webgl context';
        gl.clearColor(1, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT);
        const px = new Uint8Array(4);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
        return Array.from(px);""")


def webgl_and_media_work(sb):
    """WebGL draws and reads back, and a WAV from the origin decodes with Web Audio and plays
    in an audio element: GPU and GStreamer work inside the sandbox."""
    sb.start()
    sb.origin.files["/media/tone.wav"] = ("audio/wav", tone_wav())
    client, window, agent, procs = sandboxed_start(sb)
    pixel = webgl_pixel(sb, agent)
    expect(pixel == [255, 0, 0, 255], "WebGL read back %r" % (pixel,))
    decoded = sb.origin.value(agent, """
        const bytes = await (await fetch('/media/tone.wav')).arrayBuffer();
        const ctx = new OfflineAudioContext(1, 8000, 8000);
        const audio = await ctx.decodeAudioData(bytes);
        const samples = audio.getChannelData(0);
        let peak = 0;
        for (const s of samples) peak = Math.max(peak, Math.abs(s));
        return [Math.round(audio.duration * 10) / 10, Math.round(peak * 100) / 100];""", 30)
    expect(decoded and decoded[0] == 1.0 and decoded[1] > 0.3, "decoded %r" % (decoded,))
    played = sb.origin.value(agent, """
        const a = new Audio('/media/tone.wav');
        a.muted = true;
        await new Promise((ok, fail) => {
          a.oncanplaythrough = ok;
          a.onerror = () => fail('media error ' + (a.error && a.error.code));
          setTimeout(() => fail('no canplaythrough in 15 s'), 15000);
        });
        await a.play();
        await new Promise(ok => setTimeout(ok, 300));
        return [Math.round(a.duration * 10) / 10, a.currentTime > 0];""", 30)
    expect(played == [1.0, True], "audio element %r" % (played,))


def download_is_written(sb):
    """A download the sandboxed page starts lands in the downloads folder, written by the
    client, not by the web process (which cannot see the folder)."""
    sb.start()
    body = b"report bytes \x00\x01\x02 " * 100
    sb.origin.files["/files/report.bin"] = ("application/octet-stream", body)
    client, window, agent, procs = sandboxed_start(sb)
    sb.origin.value(agent, """
        const a = document.createElement('a');
        a.href = '/files/report.bin'; a.download = 'report.bin';
        document.body.append(a); a.click(); return true;""")
    target = os.path.join(sb.home, "Downloads", "report.bin")

    def written():
        try:
            with open(target, "rb") as f:
                return f.read() == body
        except OSError:
            return False

    wait_for(written, 20, "%s with the served bytes; stderr:\n%s" % (target, client.stderr()))
    for pid in procs:
        expect(not os.path.exists("/proc/%d/root%s" % (pid, target)),
               "web process %d sees the download" % pid)


def file_chooser_reads_a_home_file(sb):
    """The file chooser the page opens shows the home folder (it runs in the client), and the
    page reads the chosen file although the web process cannot see the folder."""
    sb.start()
    chosen = os.path.join(sb.home, "upload.txt")
    with open(chosen, "w") as f:
        f.write("chosen from the home folder")
    client, window, agent, procs = sandboxed_start(sb)
    sb.origin.value(agent, """
        const input = document.createElement('input');
        input.type = 'file';
        input.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0.01;'
                    + 'z-index:99999';
        window.__chosen = null;
        input.onchange = async () => {
          window.__chosen = input.files.length ? await input.files[0].text() : '';
        };
        document.body.append(input); return true;""")
    before = set(client.windows())
    focus(sb, window)
    x, y, w, h = sb.geometry(window)
    sb.xdotool("mousemove", "--sync", x + w // 2, y + h // 2)
    sb.xdotool("click", "1")
    dialog = wait_for(lambda: [d for d in client.windows() if d not in before], 15,
                      "the file chooser to open")[0]
    sb.screenshot("file-chooser")
    sb.xdotool("windowactivate", "--sync", dialog, check=False)
    sb.key("ctrl+l")
    time.sleep(0.3)
    sb.xdotool("type", "--delay", "20", chosen)
    time.sleep(0.3)
    sb.screenshot("file-chooser-typed")
    sb.key("Return")
    text = wait_for(lambda: sb.origin.value(agent, "return window.__chosen;"), 20,
                    "the page to read the chosen file")
    expect(text == "chosen from the home folder", "the page read %r" % text)
    for pid in procs:
        expect(not os.path.exists("/proc/%d/root%s" % (pid, chosen)),
               "web process %d sees %s" % (pid, chosen))


def start_sound_server(sb):
    """A PulseAudio server in the sandbox's runtime folder with one silent microphone."""
    env = dict(sb.env())
    proc = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--log-target=stderr", "-L", "module-native-protocol-unix",
         "-L", "module-null-source source_name=e2e_microphone",
         "-L", "module-null-sink sink_name=e2e_speaker"],
        env=env, stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(sb.artifacts, "pulseaudio.log"), "wb"))
    socket = os.path.join(sb.xdg["XDG_RUNTIME_DIR"], "pulse", "native")
    wait_for(lambda: os.path.exists(socket) or proc.poll() is not None, 15,
             "the sound server's socket %s" % socket)
    if proc.poll() is not None:
        raise Failure("pulseaudio exited with %s" % proc.returncode)
    return proc


def ask_for_microphone(sb, agent):
    sb.origin.value(agent, """
        window.__capture = 'pending';
        navigator.mediaDevices.getUserMedia({audio: true}).then(
          s => { const t = s.getAudioTracks()[0];
                 window.__capture = 'granted ' + t.readyState; t.stop(); },
          e => { window.__capture = e.name; });
        return true;""")


def capture_answer(sb, agent):
    value = sb.origin.value(agent, "return window.__capture;")
    return None if value == "pending" else value


def new_dialog(sb, client, before, agent):
    def found():
        fresh = [d for d in client.windows() if d not in before]
        if fresh:
            return fresh[0]
        answer = capture_answer(sb, agent)
        if answer:
            raise Failure("getUserMedia was answered without asking: %r" % answer)
        return None

    return wait_for(found, 15, "a permission dialog for getUserMedia")


def capture_prompt_is_asked(sb):
    """getUserMedia from the product origin asks the user in a native dialog: dismissing it
    denies (NotAllowedError), Allow gives the page a live microphone track from the sound
    server, captured through the sandbox."""
    sb.start()
    sound = start_sound_server(sb)
    try:
        client, window, agent, procs = sandboxed_start(sb)
        focus(sb, window)
        # The page looks for a microphone first, as pages do; the sound server's is there.
        kinds = sb.origin.value(agent, """
            return (await navigator.mediaDevices.enumerateDevices()).map(d => d.kind);""")
        expect("audioinput" in kinds, "devices %r" % (kinds,))
        before = set(client.windows())
        ask_for_microphone(sb, agent)
        dialog = new_dialog(sb, client, before, agent)
        sb.screenshot("capture-prompt")
        sb.xdotool("windowactivate", "--sync", dialog, check=False)
        sb.key("Escape")
        answer = wait_for(lambda: capture_answer(sb, agent), 15, "the page's answer")
        expect(answer == "NotAllowedError", "getUserMedia after dismissal: %r" % answer)

        # The engine denies a document's later requests once one was denied; a new document
        # asks again (the dismissal was not remembered), and this time the user allows.
        mark = sb.origin.agent_mark()
        sb.origin.fire(agent, "location.reload();")
        agent = sb.start_page(client, 30, since_agent=mark)
        before = set(client.windows())
        ask_for_microphone(sb, agent)
        dialog = new_dialog(sb, client, before, agent)
        sb.xdotool("windowactivate", "--sync", dialog, check=False)
        sb.key("Tab")
        sb.key("space")
        answer = wait_for(lambda: capture_answer(sb, agent), 15, "the page's answer")
        expect(answer == "granted live", "getUserMedia after Allow: %r" % answer)
    finally:
        sound.terminate()
        sound.wait(10)


def no_namespaces_runs_unconfined(sb):
    """Where bubblewrap cannot make its namespaces (here a bwrap first on PATH that fails as
    it does without user namespaces) the client says so once and runs as before."""
    sb.start()
    fake = os.path.join(sb.work, "no-userns-bin")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, "bwrap"), "w") as f:
        f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
    os.chmod(os.path.join(fake, "bwrap"), 0o755)
    env = dict(sb.env())
    env["PATH"] = fake + ":" + env["PATH"]
    mark = sb.origin.agent_mark()
    client = sb.launch(env=env)
    client.wait_window(40)
    agent = sb.start_page(client, 40, since_agent=mark)
    procs = wait_for(lambda: web_processes(client), 20, "a WebKitWebProcess below the client")
    lines = client.stderr_lines(NO_SANDBOX)
    expect(lines == [NO_SANDBOX + ": bubblewrap cannot create its namespaces here (exit "
                     "status 1)"], "one line on stderr: %r" % lines)
    for pid in procs:
        expect(status_field(pid, "Seccomp") == "0", "web process %d unconfined" % pid)
    res = sb.origin.invoke(agent, "plugin:app|version")
    expect(res.get("ok") and res.get("value") == "1.1.0", "a page call answers: %r" % res)


def rendering_follows_the_machine(sb):
    """Without a GPU render node (as here) the client renders on the CPU and says so, with
    the compositing the engine took; --rendering=gpu forces GPU compositing. WebGL draws
    either way, and a value the option does not take stops the start with the reason."""
    sb.start()
    try:
        gpu = any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
    except OSError:
        gpu = False
    # With a GPU, the automatic choice is the ordinary one and says nothing.
    cases = [((), None if gpu else "corvala: CPU rendering: no GPU render node (compositing off)"),
             (("--rendering=gpu",),
              "corvala: GPU rendering, as --rendering=gpu asks (compositing on)")]
    for args, line in cases:
        sb.new_home()
        mark = sb.origin.agent_mark()
        client = sb.launch(*args)
        client.wait_window(40)
        agent = sb.start_page(client, 40, since_agent=mark)
        said = client.stderr_lines("corvala: ")
        expect([l for l in said if "rendering" in l.lower()] == ([line] if line else []),
               "%r says %r: %r" % (args, line, said))
        pixel = webgl_pixel(sb, agent)
        expect(pixel == [255, 0, 0, 255], "%r: WebGL read back %r" % (args, pixel))
        sb.screenshot("rendering-%s" % ("gpu" if args else "auto"))
        client.kill(signal.SIGTERM)
        client.wait_exit(20)
    bad = sb.launch("--rendering=fast")
    rc = bad.wait_exit(20, "a start with a bad --rendering to exit")
    expect(rc == 2, "exit status 2, got %r" % rc)
    expect(bad.stderr() == 'corvala_desktop: --rendering takes auto, gpu or cpu, not "fast"\n',
           "one line: %r" % bad.stderr())


SCENARIOS = [web_process_is_confined, rendering_follows_the_machine, webgl_and_media_work, download_is_written,
             file_chooser_reads_a_home_file, capture_prompt_is_asked,
             no_namespaces_runs_unconfined]

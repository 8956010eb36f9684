"""The neural voices of rhasspy/piper-voices on the Hugging Face hub, said by piper-tts: the voice files at a
pinned revision, each refused unless its SHA-256 is the pinned one; piper-tts and its libraries in a virtual
environment of the set's own, from the wheels and hashes of devset_piper_requirements.txt; and one worker
process (devset_piper_say.py, inside that environment) that says every clip, one at a time."""

import functools
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import urllib.error
import urllib.request

from devset_audio import run_tool
from devset_plan import HERE, seeded_rng

REPOSITORY = "rhasspy/piper-voices"
REVISION = "787e2bde51f316fdd6727dbe37b765f37c766413"
# Every voice the set may use: its folder in the repository and the SHA-256 of its model (<voice>.onnx)
# and of its settings (<voice>.onnx.json).
VOICES = {
    "en_US-ljspeech-medium": ("en/en_US/ljspeech/medium",
                              "6f52a751e2349abe7a76735eb09dc1875298c77ea2342ffd2fef79ff81b87f22",
                              "141d612cc0a95ed7efc1ca936b845c2364967f2e9217c5dbfcf69fc4d6c65860"),
    "en_US-john-medium": ("en/en_US/john/medium",
                          "789c6c875726e627ddee93d51d8727859abe9c091c3d141591f4b83c2072e988",
                          "af60f177b6b550f3d7a302720c0fb89e7f94a82b5dca464775ef63b1c69ba09a"),
    "en_GB-cori-high": ("en/en_GB/cori/high",
                        "470b4dd634c98f8a4850d7626ffc3dfc90774628eeef6605a6dd8f88f30a5903",
                        "9e7fb5b5671612c22f3c81cbe46c1ae87b031a4632bcb509e499dad6f1e2adec"),
    "en_US-bryce-medium": ("en/en_US/bryce/medium",
                           "dc9caa6c313199ffb5ac698b6e542fa6cba388aeaf2731e25262e33b9810aef1",
                           "7ceb1bc4af6d4e41b6d1edbb86c67e91e01eaa71f66db4cd0ae92ac704d415be"),
    "en_US-kristin-medium": ("en/en_US/kristin/medium",
                             "5849957f929cbf720c258f8458692d6103fff2f0e3d3b19c8259474bb06a18d4",
                             "5681426d4aead22195de70531eeeeddb46493cfaffc5764b2ea3db73428b651c"),
    "en_US-norman-medium": ("en/en_US/norman/medium",
                            "b9739443232a80a59c7d18810dd856899bf16a7964725f5ab81ea49b1351cb71",
                            "6c2db7f558a4a8deb9fe822583c1c5105f6c4e834dd0f9de8ad17a888ee9fe1d"),
}
REQUIREMENTS = os.path.join(HERE, "devset_piper_requirements.txt")
WORKER = os.path.join(HERE, "devset_piper_say.py")
# The hub's address; HF_ENDPOINT points elsewhere, HF_HUB_DOWNLOAD_TIMEOUT waits longer, as for the hub's
# own clients.
ENDPOINT = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
DOWNLOAD_TIMEOUT_S = float(os.environ.get("HF_HUB_DOWNLOAD_TIMEOUT", "60"))

# No clip is said twice alike: each is said at its own pace and with its own share of the voice's
# variation, the voice's own length and noise scales times a factor drawn from these ranges (the length's
# divided by the condition's tempo on top).
LENGTH_FACTOR = (0.9, 1.12)
NOISE_FACTOR = (0.75, 1.25)
# Between the sentences of a paragraph, where a reader breathes (piper lays them end to end).
SENTENCE_PAUSE_S = 0.3
# ONNX Runtime's generators take 32-bit seeds.
SEED_LIMIT = 2 ** 31


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def _pinned(voice):
    if voice not in VOICES:
        raise SystemExit(f"speakers.txt: piper voice {voice!r} is not pinned in bench/devset_piper.py "
                         f"(pinned: {', '.join(VOICES)})")
    return VOICES[voice]


def settings(voice, text, tempo):
    """How the voice says this text at this tempo: the same every run."""
    rng = seeded_rng(f"{voice}|{tempo}|{text}", "piper")
    return {"length_factor": round(rng.uniform(*LENGTH_FACTOR) / tempo, 4),
            "noise_factor": round(rng.uniform(*NOISE_FACTOR), 4), "seed": rng.randrange(SEED_LIMIT),
            "sentence_pause": SENTENCE_PAUSE_S}


@functools.cache
def _tools():
    """The hash of the libraries' pins and of the worker."""
    with open(REQUIREMENTS, "rb") as r, open(WORKER, "rb") as w:
        return hashlib.sha1(r.read() + w.read()).hexdigest()


def clip_key(voice, text, tempo):
    """What makes a clip besides its text and tempo: the voice's files, the libraries, the worker and the
    clip's settings."""
    return json.dumps([_pinned(voice)[1:], _tools(), settings(voice, text, tempo)], sort_keys=True)


class Piper:
    """Says clips with piper-tts; the voices and the environment are kept under root."""

    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()
        self.worker = None
        self.checked = set()  # voice files whose hash this run has checked

    def speak(self, voice, text, tempo, out):
        """Writes the clip into the WAV file out, at the voice's own rate."""
        with self.lock:
            request = {"model": self._voice(voice), "text": text, "out": out, **settings(voice, text, tempo)}
            self._start()
            try:
                self.worker.stdin.write(json.dumps(request) + "\n")
                self.worker.stdin.flush()
                reply = self.worker.stdout.readline().strip()
            except BrokenPipeError:
                reply = ""
        if reply != "ok":
            raise SystemExit(f"piper: {voice} saying {text!r}: {reply or 'the worker ended'}")

    def close(self):
        with self.lock:
            if self.worker:
                self.worker.stdin.close()
                self.worker.wait()
                self.worker = None

    def _start(self):
        if not self.worker:
            self.worker = subprocess.Popen([self._environment(), WORKER], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True)

    def _environment(self):
        """The environment's interpreter, made anew when the requirements changed."""
        venv = os.path.join(self.root, "venv")
        python = os.path.join(venv, "bin", "python")
        stamp = os.path.join(venv, "requirements.sha256")
        want = _sha256(REQUIREMENTS)
        if os.path.exists(stamp):
            with open(stamp) as f:
                if f.read() == want:
                    return python
        shutil.rmtree(venv, ignore_errors=True)
        # Debian's interpreter makes environments only with python3-venv installed (tools/setup.sh).
        run_tool([sys.executable, "-m", "venv", venv])
        run_tool([python, "-m", "pip", "install", "--quiet", "--no-deps", "--only-binary", ":all:",
                  "--require-hashes", "-r", REQUIREMENTS])
        with open(stamp, "w") as f:
            f.write(want)
        return python

    def _voice(self, voice):
        """The path of the voice's checked model, fetched first if need be."""
        folder, *hashes = _pinned(voice)
        paths = []
        for suffix, sha in zip((".onnx", ".onnx.json"), hashes):
            path = os.path.join(self.root, "voices", voice + suffix)
            if path not in self.checked:
                if not os.path.exists(path) or _sha256(path) != sha:
                    self._fetch(f"{folder}/{voice}{suffix}", sha, path)
                self.checked.add(path)
            paths.append(path)
        return paths[0]

    @staticmethod
    def _fetch(rel, sha, path):
        url = f"{ENDPOINT}/{REPOSITORY}/resolve/{REVISION}/{rel}"
        os.makedirs(os.path.dirname(path), exist_ok=True)
        part = path + ".part"
        print(f"devset: fetching {url}", file=sys.stderr, flush=True)
        try:
            with urllib.request.urlopen(url, timeout=DOWNLOAD_TIMEOUT_S) as r, open(part, "wb") as f:
                shutil.copyfileobj(r, f)
        except (urllib.error.URLError, OSError) as e:
            if os.path.exists(part):
                os.remove(part)
            raise SystemExit(f"devset: cannot fetch {url}: {e}")
        actual = _sha256(part)
        if actual != sha:
            os.remove(part)
            raise SystemExit(f"devset: REFUSED {url}: its sha256 is {actual}, not the pinned {sha} "
                             "(bench/devset_piper.py); nothing was kept")
        os.replace(part, path)

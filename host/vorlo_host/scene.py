"""A scene: the inputs, analyzers and lights to build when the server starts.

A scene is a TOML file; /usr/share/doc/vorlo/examples/scene.toml shows every
key. It is read and checked as a whole before anything is built, and a fault
is reported as "FILE:LINE: what is wrong".
"""

import re
import tomllib
from dataclasses import dataclass

from vorlo_host.toml_lines import TomlLines

ANALYZER_KINDS = ("spectral", "bpm")
EFFECTS = ("level", "spectrum", "scroll", "energy")
PROTOCOLS = ("ddp", "e131")
INT32_MAX = 2**31 - 1
MAX_PIXELS = 100000


class SceneError(Exception):
    """A scene that cannot be read or is not valid; the text names file and line."""


@dataclass(frozen=True)
class Input:
    name: str
    device: str  # "" = the default capture device
    line: int


@dataclass(frozen=True)
class Analyzer:
    name: str
    input: str
    kind: str
    line: int


@dataclass(frozen=True)
class Network:
    protocol: str
    host: str
    port: int  # 0 = the protocol's own
    pixel_count: int
    universe: int  # E1.31's first universe; 0 = 1


@dataclass(frozen=True)
class Lights:
    analyzer: str
    serial_port: str
    strips: tuple  # (pin, num_lights) pairs
    network: Network | None
    effect: str
    brightness: float | None
    line: int

    @property
    def target(self):
        """What the lights are sent to, for telling two connections apart."""
        if self.network is None:
            return ("serial", self.serial_port)
        n = self.network
        return (n.protocol, n.host, n.port, n.universe)


@dataclass(frozen=True)
class Scene:
    session: str | None  # None: the server picks a token
    inputs: tuple
    analyzers: tuple
    lights: tuple


_REQUIRED = object()


class _Where:
    """Makes errors that name the file and the line of a path in it."""

    def __init__(self, path, text):
        self.file = path
        self.lines = TomlLines(text)

    def error(self, path, message):
        return SceneError(f"{self.file}:{self.lines.line_of(path)}: {message}")


def _name(path):
    """A path as people write it: lights[2].network.host."""
    text = ""
    for part in path:
        text += f"[{part + 1}]" if isinstance(part, int) else f".{part}" if text else part
    return text


class _Table:
    """One table of the scene, read key by key; remembers which keys were read."""

    def __init__(self, values, path, where):
        self._values = values
        self._path = path
        self._where = where
        self._read = set()

    @property
    def line(self):
        return self._where.lines.line_of(self._path)

    def error(self, message, key=None):
        """An error at this table, or at one of its keys; the message starts with the key's name."""
        path = self._path + ((key,) if key is not None else ())
        return self._where.error(path, f"{_name(path)}: {message}" if path else message)

    def _get(self, key, kinds, kind_name, default):
        self._read.add(key)
        if key not in self._values:
            if default is _REQUIRED:
                raise self.error("missing", key)
            return default
        value = self._values[key]
        if not isinstance(value, kinds) or isinstance(value, bool):
            raise self.error(f"must be {kind_name}, not {type(value).__name__}", key)
        return value

    def text(self, key, default=_REQUIRED):
        return self._get(key, str, "a string", default)

    def integer(self, key, low, high, default=_REQUIRED):
        value = self._get(key, int, "a whole number", default)
        if not low <= value <= high:
            raise self.error(f"must be from {low} to {high}, not {value}", key)
        return value

    def number(self, key, low, high, default=_REQUIRED):
        value = self._get(key, (int, float), "a number", default)
        if value is not None and not low <= value <= high:
            raise self.error(f"must be from {low} to {high}, not {value}", key)
        return value

    def choice(self, key, choices, default=_REQUIRED):
        value = self._get(key, str, "a string", default)
        if value not in choices:
            raise self.error(f"must be one of {', '.join(choices)}, not {value!r}", key)
        return value

    def tables(self, key):
        """The entries of an array of tables, each as a _Table."""
        entries = self._get(key, list, "an array of tables", [])
        for index, entry in enumerate(entries):
            if not isinstance(entry, dict):
                raise self._where.error(self._path + (key, index),
                                        f"{_name(self._path + (key, index))}: must be a table")
        return [_Table(entry, self._path + (key, index), self._where) for index, entry in enumerate(entries)]

    def table(self, key):
        value = self._get(key, dict, "a table", None)
        return None if value is None else _Table(value, self._path + (key,), self._where)

    def finish(self):
        """Refuses keys nobody asked for: a misspelt key would otherwise be ignored silently."""
        for key in self._values:
            if key not in self._read:
                raise self.error(f"unknown key (known here: {', '.join(sorted(self._read))})", key)


def load_scene(path):
    """Reads and checks the scene in `path`; raises SceneError."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")
    except OSError as error:
        raise SceneError(f"cannot read the scene {path}: {error.strerror}") from None
    except UnicodeDecodeError:
        raise SceneError(f"{path}: not UTF-8 text") from None
    try:
        values = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        # tomllib ends its messages with "(at line N, column M)" or "(at end of document)".
        message, _, place = str(error).rpartition(" (at ")
        at = re.fullmatch(r"line (\d+), column (\d+)\)", place)
        where = f"{at[1]}:{at[2]}" if at else str(text.count("\n") + 1)
        raise SceneError(f"{path}:{where}: {message or error}") from None
    where = _Where(path, text)
    return _read_scene(_Table(values, (), where), where)


def _read_scene(top, where):
    session = top.text("session", None)
    if session is not None and not (session and session.isascii() and session.isprintable()
                                    and session == session.strip()):
        raise top.error("must be printable ASCII, without spaces at either end", "session")
    inputs = tuple(_read_input(t) for t in top.tables("inputs"))
    analyzers = tuple(_read_analyzer(t) for t in top.tables("analyzers"))
    lights = tuple(_read_lights(t) for t in top.tables("lights"))
    top.finish()
    _check_references(where, inputs, analyzers, lights)
    return Scene(session, inputs, analyzers, lights)


def _read_input(table):
    read = Input(table.text("name"), table.text("device", ""), table.line)
    table.finish()
    return read


def _read_analyzer(table):
    read = Analyzer(table.text("name"), table.text("input"), table.choice("kind", ANALYZER_KINDS),
                    table.line)
    table.finish()
    return read


def _read_lights(table):
    analyzer = table.text("analyzer")
    serial_port = table.text("serial_port", "")
    strips = tuple(_read_strip(t) for t in table.tables("strips"))
    network_table = table.table("network")
    network = _read_network(network_table) if network_table is not None else None
    effect = table.choice("effect", EFFECTS, "level")
    brightness = table.number("brightness", 0, 1, None)
    table.finish()

    if (network is None) == (not serial_port):
        raise table.error("give either serial_port or network")
    if network is None:
        if not strips:
            raise table.error("serial lights need at least one strip", "strips")
        if effect != "level":
            raise table.error("serial lights show only 'level'", "effect")
    elif strips:
        raise table.error("strips belong to serial lights, not network ones", "strips")
    return Lights(analyzer, serial_port, strips, network, effect,
                  None if brightness is None else float(brightness), table.line)


def _read_strip(table):
    # The microcontroller takes a pin as one byte.
    strip = (table.integer("pin", 0, 255), table.integer("num_lights", 1, INT32_MAX))
    table.finish()
    return strip


def _read_network(table):
    protocol = table.choice("protocol", PROTOCOLS)
    host = table.text("host", "")
    if protocol == "ddp" and not host:
        raise table.error("DDP lights need a host", "host")
    network = Network(protocol, host, table.integer("port", 0, 65535, 0),
                      table.integer("pixel_count", 1, MAX_PIXELS), table.integer("universe", 0, 63999, 0))
    table.finish()
    return network


def _check_references(where, inputs, analyzers, lights):
    """Names are unique, every reference names something, and nothing would be built twice."""

    def once(entries, array, key, what):
        first = {}
        for index, entry in enumerate(entries):
            earlier = first.setdefault(key(entry), index)
            if earlier != index:
                raise where.error((array, index), f"{array}[{index + 1}]: {what(entry)} as {array}[{earlier + 1}]")

    once(inputs, "inputs", lambda i: i.name, lambda i: f"the same name {i.name!r}")
    once(inputs, "inputs", lambda i: i.device, lambda i: f"the same device {i.device or '(the default)'}")
    once(analyzers, "analyzers", lambda a: a.name, lambda a: f"the same name {a.name!r}")
    once(analyzers, "analyzers", lambda a: (a.input, a.kind), lambda a: f"the same {a.kind} analyzer of {a.input!r}")
    once(lights, "lights", lambda l: l.target, lambda l: "the same target")

    input_names = {i.name for i in inputs}
    for index, analyzer in enumerate(analyzers):
        if analyzer.input not in input_names:
            raise where.error(("analyzers", index, "input"),
                              f"{_name(('analyzers', index, 'input'))}: no input is named {analyzer.input!r}")
    kinds = {a.name: a.kind for a in analyzers}
    for index, light in enumerate(lights):
        path = ("lights", index, "analyzer")
        if light.analyzer not in kinds:
            raise where.error(path, f"{_name(path)}: no analyzer is named {light.analyzer!r}")
        if kinds[light.analyzer] != "spectral":
            raise where.error(path, f"{_name(path)}: lights follow a spectral analyzer, and "
                                    f"{light.analyzer!r} is a {kinds[light.analyzer]} analyzer")

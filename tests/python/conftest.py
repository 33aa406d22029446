import pytest

from rpc_clients import Clients
from server_process import start_config_server, start_host

INDEX_HTML = b"<!doctype html><title>vorlo test page</title>\n"


@pytest.fixture
def run_dir(tmp_path):
    """A working directory two levels below a root whose www/build the tests own."""
    build = tmp_path / "www" / "build"
    build.mkdir(parents=True)
    (build / "index.html").write_bytes(INDEX_HTML)
    cwd = tmp_path / "hosts" / "one"
    cwd.mkdir(parents=True)
    return cwd


@pytest.fixture
def host(run_dir):
    """The module served by a Python host process."""
    server = start_host(str(run_dir))
    yield server
    server.close()


@pytest.fixture
def config_server(run_dir):
    """Starts the test server with chosen limits: config_server(max_viewers=1)."""
    started = []

    def start(**options):
        server = start_config_server(str(run_dir), **options)
        started.append(server)
        return server

    yield start
    for server in started:
        server.close()


@pytest.fixture
def clients():
    opened = Clients()
    yield opened
    opened.close()

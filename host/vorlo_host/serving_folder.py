"""The working folder the server runs in: it serves ../../www/build from there."""

import contextlib
import os
import tempfile


@contextlib.contextmanager
def serving_folder(frontend):
    """A new folder from which ../../www/build is the folder `frontend`; removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="vorlo-server-") as root:
        os.mkdir(os.path.join(root, "www"))
        os.symlink(os.path.abspath(frontend), os.path.join(root, "www", "build"))
        cwd = os.path.join(root, "host", "run")
        os.makedirs(cwd)
        yield cwd

#!/usr/bin/python3
"""The share of near-black frames per lights effect on the music-like track
(a beat, a hi-hat-like noise pulse and a swept tone, as the viewer load uses).

  /usr/bin/python3 bench/load/effect_darkness.py [--seconds 40] [--pixels 300] [--build-dir build]

Needs the target lights_effect_darkness built in the build folder.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from viewer_load import make_music  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=40.0)
    parser.add_argument("--pixels", type=int, default=300)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vorlo-darkness-") as folder:
        track = make_music(folder, args.seconds)
        subprocess.run([os.path.join(args.build_dir, "bench", "lights_effect_darkness"), track, str(args.pixels)],
                       check=True)


if __name__ == "__main__":
    main()

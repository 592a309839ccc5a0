import os
import sys

import pytest

import quorel


@pytest.fixture
def world():
    w = quorel.World()
    yield w
    w.close()


def program(name):
    """The path CTest gives for a program the tests run, or skip."""
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        pytest.skip(f"{name} is not set to a built program")
    return path


FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures")

"""Statuses, exceptions, argument checks, versions and the installed application's facts."""

from __future__ import annotations

import math
import os
import pickle
import re
import sys
import tempfile
from typing import Any, Callable, Type

import pytest

import velacoresdk
from velacoresdk import Status
from velacoresdk._errors import error_for

from conftest import REGISTRY, program, wait_until


def test_status_codes_are_those_of_the_c_header() -> None:
    with open(program("VELA_C_HEADER")) as header:
        defined = {name: int(value) for name, value in
                   re.findall(r"#define VELA_(OK|ERROR_\w+) (\d+)", header.read())}
    assert {name.replace("ERROR_", "", 1): value for name, value in defined.items()} == {
        status.name: int(status) for status in Status}


@pytest.mark.parametrize("status, kind, also", [
    (Status.SERVER_NOT_FOUND, velacoresdk.ServerNotFound, None),
    (Status.COMMUNICATION, velacoresdk.CommunicationError, None),
    (Status.TIMEOUT, velacoresdk.Timeout, TimeoutError),
    (Status.TIMEOUT, velacoresdk.Timeout, velacoresdk.CommunicationError),
    (Status.CANCELLED, velacoresdk.Cancelled, None),
    (Status.NOT_REGISTERED, velacoresdk.NotRegistered, None),
    (Status.ALREADY_REGISTERED, velacoresdk.AlreadyRegistered, None),
    (Status.INVALID_VERSION, velacoresdk.InvalidVersion, ValueError),
    (Status.VERSION_OUT_OF_RANGE, velacoresdk.InvalidVersion, ValueError),
    (Status.NO_EVENT_CHANNEL, velacoresdk.VelaError, None),
    (Status.FAILED, velacoresdk.VelaError, None),
    (99, velacoresdk.VelaError, None),  # a code of a newer library
])
def test_each_status_has_its_exception(status: int, kind: Type[velacoresdk.VelaError],
                                       also: Any) -> None:
    error = error_for(status, "The library's own words.")
    assert type(error) is kind
    if also is not None:
        assert isinstance(error, also)
    # A Status also for a code this module does not know.
    assert error.status == status and type(error.status) is Status
    assert error.status.name == ("UNKNOWN_99" if status == 99 else Status(status).name)
    # The message alone, also for the OSError base of Timeout (no "[Errno 12]"); a misuse says
    # what to do after it.
    hint = " (call register() first)" if status == Status.NOT_REGISTERED else ""
    assert str(error) == "The library's own words." + hint == error.message
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), str(copy), copy.status) == (kind, str(error), status)


def test_a_name_that_no_pipe_can_have_is_told_what_a_name_may_hold() -> None:
    with pytest.raises(velacoresdk.VelaError) as caught:
        velacoresdk.Proxy("a/b")
    assert caught.value.status == Status.INVALID_ARGUMENT
    assert ("cannot name a pipe on this system: a pipe name is UTF-8 text without '/', '\\' or "
            "NUL, other than '.' and '..', and short enough that") in str(caught.value)


def _proxy() -> velacoresdk.Proxy:
    return velacoresdk.Proxy("PyArguments", events=True)


@pytest.mark.parametrize("call, kind, words", [
    (lambda: velacoresdk.Proxy(7), TypeError, "pipe_name must be str or bytes, not int"),
    (lambda: velacoresdk.Proxy(""), ValueError, "pipe_name must not be empty"),
    (lambda: velacoresdk.Proxy("a\0b"), ValueError, "pipe_name must not contain a NUL"),
    (lambda: velacoresdk.Proxy(b"\xffpipe"), ValueError, "pipe_name is not valid UTF-8"),
    (lambda: velacoresdk.Proxy("\ud800"), ValueError, "pipe_name cannot be encoded as UTF-8"),
    (lambda: velacoresdk.Proxy("p", on_handler_error=3), TypeError, "on_handler_error"),
    (lambda: _proxy().execute(None), TypeError, "data must be str or bytes, not NoneType"),
    (lambda: _proxy().execute(["{}"]), TypeError, "data must be str or bytes, not list"),
    (lambda: _proxy().register('{"a": "x\0y"}'), ValueError,
     "data must not contain a NUL character (at byte 8)"),
    (lambda: _proxy().deregister(b"\xc3("), ValueError, "data is not valid UTF-8"),
    (lambda: _proxy().set_request_timeout("1"), TypeError, "seconds must be a number or None"),
    (lambda: _proxy().set_request_timeout(True), TypeError, "seconds must be a number or None"),
    (lambda: _proxy().set_request_timeout(0), ValueError, "positive and finite"),
    (lambda: _proxy().set_request_timeout(-1.5), ValueError, "positive and finite"),
    (lambda: _proxy().set_request_timeout(math.nan), ValueError, "positive and finite"),
    (lambda: _proxy().set_request_timeout(math.inf), ValueError, "positive and finite"),
    (lambda: _proxy().set_request_timeout(5e6), ValueError, "too large"),
    (lambda: _proxy().set_spin(2.5), TypeError, "microseconds must be an int, not float"),
    (lambda: _proxy().set_spin(-1), ValueError, "from 0 to 1000000, not -1"),
    (lambda: _proxy().set_spin(1000001), ValueError, "from 0 to 1000000, not 1000001"),
    (lambda: _proxy().add_handler("alpha", 5), TypeError, "handler must be callable"),
    (lambda: _proxy().add_handler(None, print), TypeError, "event_type must be str or bytes"),
    (lambda: _proxy().remove_handler(5), TypeError, "token must be a HandlerToken"),
    (lambda: velacoresdk.parse_version(3.1), TypeError, "text must be str or bytes"),
    (lambda: velacoresdk.parse_version("3\0.1"), ValueError, "must not contain a NUL"),
    (lambda: velacoresdk.Application("1", "Key", location_value="L", version_value="V",
                                     executable="x"), TypeError, "root must be a RegistryRoot"),
    (lambda: velacoresdk.Application(4, "Key", location_value="L", version_value="V",
                                     executable="x"), ValueError, "not a registry root: 4"),
    (lambda: velacoresdk.Application(velacoresdk.RegistryRoot.CURRENT_USER, "Key",
                                     location_value="L", version_value="V", executable=""),
     ValueError, "executable must not be empty"),
])
def test_wrong_arguments_are_refused_by_type_and_value(call: Callable[[], object],
                                                       kind: Type[Exception], words: str) -> None:
    with pytest.raises(kind) as caught:
        call()
    assert words in str(caught.value)
    assert not isinstance(caught.value, velacoresdk.VelaError)


@pytest.mark.parametrize("text, expected", [
    ("3.1.2.0", (3, 1, 2, 0)),
    ("10.2", (10, 2, -1, -1)),
    ("1.2.3.4.5", (1, 2, 3, 4)),
    (b"7", (7, -1, -1, -1)),
    ("", (-1, -1, -1, -1)),
])
def test_parse_version(text: velacoresdk.Text, expected: tuple[int, ...]) -> None:
    version = velacoresdk.parse_version(text)
    assert version == expected and isinstance(version, velacoresdk.Version)
    assert str(version) == ".".join(str(part) for part in expected if part != -1)


@pytest.mark.parametrize("text, status, message", [
    ("5.x", Status.INVALID_VERSION, "invalid stoi argument"),
    ("5..1", Status.INVALID_VERSION, "invalid stoi argument"),
    ("3.99999999999", Status.VERSION_OUT_OF_RANGE, "stoi argument out of range"),
])
def test_parse_version_refuses_what_is_not_a_version(text: str, status: Status,
                                                      message: str) -> None:
    with pytest.raises(velacoresdk.InvalidVersion) as caught:
        velacoresdk.parse_version(text)
    assert (caught.value.status, str(caught.value)) == (status, message)


def test_the_package_is_the_version_of_its_library() -> None:
    assert velacoresdk.__version__ == velacoresdk.library_version()
    assert os.path.samefile(velacoresdk.library_path(), program("VELACORESDK_LIBRARY"))


def _write_registry(key: str, values: dict[str, str]) -> None:
    lines = [f'"{name}"="{value}"' for name, value in values.items()]
    with open(os.path.join(REGISTRY, "HKEY_CURRENT_USER.reg"), "w") as registry:
        registry.write("Windows Registry Editor Version 5.00\n\n"
                       f"[HKEY_CURRENT_USER\\{key}]\n" + "\n".join(lines) + "\n")


def _application(executable: str) -> velacoresdk.Application:
    return velacoresdk.Application(velacoresdk.RegistryRoot.CURRENT_USER, "Software\\PyApp",
                                   location_value="InstallLocation", version_value="Version",
                                   executable=executable)


def test_an_installed_application_is_found_read_and_launched() -> None:
    with tempfile.TemporaryDirectory() as folder:
        written = os.path.join(folder, "arguments.txt")
        name = f"pytool{os.getpid()}"  # no other run's process has this name
        tool = os.path.join(folder, name)
        with open(tool, "w") as script:
            script.write(f'#!/bin/sh\nprintf "%s|" "$@" > "{written}.part"\n'
                         f'mv "{written}.part" "{written}"\n')
        os.chmod(tool, 0o755)
        _write_registry("Software\\PyApp", {"InstallLocation": folder, "Version": "3.1.2.7"})
        with _application(name) as application:
            assert application.location == folder and application.installed
            assert application.version == (3, 1, 2, 7)
            assert not application.running
            process_id = application.launch('one "two words" three')
            assert process_id > 0
            wait_until(lambda: os.path.exists(written))
            with open(written) as arguments:
                assert arguments.read() == "one|two words|three|"
        # The name the process list shows for this interpreter.
        running = _application(os.path.basename(os.path.realpath(sys.executable)))
        assert running.running


def test_an_application_that_is_not_installed() -> None:
    _write_registry("Software\\Elsewhere", {"InstallLocation": "/nowhere"})
    application = _application("pytool")
    assert (application.location, application.version, application.installed) == ("", None,
                                                                                    False)
    with pytest.raises(velacoresdk.VelaError, match="pytool was not launched") as caught:
        application.launch()
    assert caught.value.status == Status.FAILED
    application.close()
    with pytest.raises(ValueError, match="the application is closed"):
        application.location

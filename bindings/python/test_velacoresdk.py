"""The Python module against a real vela-server that pushes "alpha" and "beta" events:

    VELACORESDK_LIBRARY=.../libvelacoresdk.so python3 test_velacoresdk.py PIPE

With VELACORESDK_NOWAIT_LIBRARY set (a build of the library whose registration does not pause
between attempts), it also checks the error of a missing server without waiting for it."""

import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velacoresdk  # noqa: E402

PIPE = None


class AgainstServer(unittest.TestCase):
    def test_register_execute_events_deregister(self):
        received = []
        seen = threading.Event()

        def on_alpha(event_type, data):
            received.append((event_type, data))
            if len(received) >= 2:
                seen.set()

        with velacoresdk.Proxy(PIPE, events=True) as proxy:
            token = proxy.add_handler("alpha", on_alpha)
            self.assertTrue(proxy.register('{"client": "python"}'))
            proxy.set_request_timeout(30000)  # far above what an answer takes: nothing changes
            self.assertEqual(proxy.execute('{"ping": 1}'), '{"ok": true, "echo": {"ping": 1}}')
            self.assertTrue(seen.wait(60), "no alpha events")
            proxy.remove_handler(token)
            count = len(received)
            proxy.execute('{"after": "removal"}')
            proxy.deregister('{"client": "python"}')
        self.assertEqual(len(received), count)
        self.assertTrue(all(event_type == "alpha" and data.startswith('{"tick"')
                            for event_type, data in received), received)

    def test_errors_carry_the_library_text(self):
        with velacoresdk.Proxy(PIPE) as proxy:
            with self.assertRaises(velacoresdk.Error) as caught:
                proxy.execute("{}")
            self.assertEqual(str(caught.exception), "BaseProxy: Pipe is not initialized")
            with self.assertRaises(velacoresdk.Error) as caught:
                proxy.add_handler("alpha", print)
            self.assertEqual(caught.exception.status, 6)
        self.assertEqual(velacoresdk.parse_version("3.1"), (3, 1, -1, -1))
        with self.assertRaisesRegex(velacoresdk.Error, "^invalid stoi argument$"):
            velacoresdk.parse_version("3.x")
        self.assertEqual(len(velacoresdk.library_version().split(".")), 4)

    @unittest.skipUnless(os.environ.get("VELACORESDK_NOWAIT_LIBRARY"), "no no-wait library")
    def test_missing_server(self):
        code = ("import velacoresdk\n"
                "try:\n"
                "    velacoresdk.Proxy('PythonNoSuchServer').register('{}')\n"
                "except velacoresdk.Error as error:\n"
                "    print(error.status, error)\n")
        env = dict(os.environ, VELACORESDK_LIBRARY=os.environ["VELACORESDK_NOWAIT_LIBRARY"],
                   PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
        output = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                                capture_output=True, text=True, timeout=120).stdout
        self.assertEqual(output.strip(), "2 Running instance of the server not found.")


if __name__ == "__main__":
    PIPE = sys.argv.pop(1)
    unittest.main()

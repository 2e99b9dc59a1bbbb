#!/usr/bin/env python3
"""The status page in a real browser: the service with two simulated LFS hosts behind it,
the page opened in headless Chromium, and everything it shows followed without a reload
while users join, run a command, change an admin in the window, and a host goes down.

Usage: status_page_browser_test.py SERVICE_BINARY LFS_SIM_BINARY [--screenshot PNG]

With --screenshot, the page is saved once every check passed: PNG at desktop size, and
the same name with -phone before .png at a phone's size.

Needs chromium, chromium-driver and python3-selenium; without them it prints
"SKIPPED: <reason>" and exits with 77."""

import argparse
import importlib.util
import os
import pathlib
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
PASSWORD = "pw"
WAIT = 20  # seconds, for each thing the page must come to show
DESKTOP = (1280, 900)
PHONE = (390, 844)


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def import_selenium():
    """Selenium's modules, or a skip. Debian's python3-selenium lies in the system's
    dist-packages, which a Python of one's own (pyenv, a venv) does not search."""
    if importlib.util.find_spec("selenium") is None:
        debian = "/usr/lib/python3/dist-packages"
        if os.path.isdir(os.path.join(debian, "selenium")) and debian not in sys.path:
            sys.path.append(debian)
    try:
        from selenium import webdriver
        from selenium.common.exceptions import (StaleElementReferenceException,
                                                TimeoutException, WebDriverException)
        from selenium.webdriver.chrome.service import Service as DriverService
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select, WebDriverWait
    except Exception as error:  # an ImportError, or a dist-packages of another Python
        skip(f"selenium cannot be imported ({error}); install python3-selenium")
    return (webdriver, StaleElementReferenceException, TimeoutException, WebDriverException,
            DriverService, By, Select, WebDriverWait)


(webdriver, StaleElementReferenceException, TimeoutException, WebDriverException, DriverService,
 By, Select, WebDriverWait) = import_selenium()


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_browser():
    """Headless Chromium driven by chromedriver, both found on the PATH; a skip without."""
    browser = next(filter(None, map(shutil.which, ("chromium", "chromium-browser"))), None)
    driver = shutil.which("chromedriver")
    if browser is None:
        skip("chromium is not installed")
    if driver is None:
        skip("chromedriver is not installed (chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--no-first-run", f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
                     "--lang=en-GB"):
        options.add_argument(argument)
    try:
        session = webdriver.Chrome(service=DriverService(executable_path=driver),
                                   options=options)
    except WebDriverException as error:
        skip(f"chromium does not start: {str(error).strip().splitlines()[0]}")
    session.set_page_load_timeout(WAIT)
    session.set_script_timeout(WAIT)
    viewport(session, *DESKTOP)
    return session


def viewport(session, width, height):
    session.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})


class SimulatedHost:
    """One lfs-sim, fed its commands through a pipe."""

    def __init__(self, program, folder, name):
        port_file = folder / f"{name}.port"
        self.log = folder / f"{name}.log"
        self.name = name
        self.process = subprocess.Popen(
            [program, "--port", "0", "--port-file", str(port_file), "--password", PASSWORD],
            stdin=subprocess.PIPE, stdout=open(self.log, "w"), stderr=subprocess.STDOUT,
            text=True)
        deadline = time.monotonic() + 10
        while not (port_file.exists() and port_file.read_text().strip()):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise Failure(f"{name} did not start:\n{self.log.read_text()}")
            time.sleep(0.05)
        self.port = int(port_file.read_text())
        self.key = f"127.0.0.1:{self.port}"

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


class Service:
    def __init__(self, program, folder):
        self.output = folder / "service.log"
        self.process = subprocess.Popen([program], cwd=folder, stdout=open(self.output, "w"),
                                        stderr=subprocess.STDOUT)

    def text(self):
        return self.output.read_text(errors="replace")

    def wait_serving(self, port):
        """Until GET / answers; the service may still be opening its InSim sessions."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"the service exited with status {self.process.returncode}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as answer:
                    if answer.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        raise Failure(f"the service did not serve http://127.0.0.1:{port}/ within {WAIT} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait(timeout=10)


def write_folder(folder, hosts, http_port, token):
    (folder / "adminRights.cfg").write_text(f"prefix = $\nhttp = 127.0.0.1:{http_port}\n")
    (folder / "hosts.txt").write_text("".join(f"127.0.0.1;{h.port};{PASSWORD}\n" for h in hosts))
    (folder / "commands.txt").write_text("kick;/kick\n")
    (folder / "admins.txt").write_text("bob;kick\nalice;kick\n")
    descriptor = os.open(folder / "http.token", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(token + "\n")


class Page:
    """The status page in the browser, with waits that say what did not come."""

    def __init__(self, session):
        self.session = session

    def wait(self, what, condition):
        """Until condition() holds. The page draws a host's row anew when it changes, so an
        element found a moment ago may be gone: the condition is then asked again."""
        def holds(_):
            try:
                return condition()
            except StaleElementReferenceException:
                return False
        try:
            return WebDriverWait(self.session, WAIT, poll_frequency=0.2).until(holds)
        except TimeoutException:
            raise Failure(f"the page did not show {what} within {WAIT} s") from None

    def click(self, what, css):
        def clicked():
            self.session.find_element(By.CSS_SELECTOR, css).click()
            return True
        self.wait(f"{what} to click", clicked)

    def text(self, css):
        found = self.session.find_elements(By.CSS_SELECTOR, css)
        return found[0].text if found else None

    def host(self, host):
        return f'#hosts [data-host="{host.key}"]'

    def state(self, host):
        return self.text(self.host(host) + " .state")

    def entries(self, list_id):
        """The texts of a list's entries, top to bottom, each on one line."""
        return [" ".join(item.text.split())
                for item in self.session.find_elements(By.CSS_SELECTOR, f"#{list_id} > li")]

    def enter_token(self, token):
        field = self.session.find_element(By.ID, "token")
        field.clear()
        field.send_keys(token)
        self.session.find_element(By.ID, "token-submit").click()

    def script(self, code):
        return self.session.execute_script(code)


def connections_shown(page, first, second):
    """The connections with their names drawn (no colour code, no markup made of a name) and
    the right marks: alice host administrator and admin, bob admin, carol neither. Raises
    a Failure for what is wrong; False while a row is being drawn again."""
    def connection(host, name):
        found = page.session.find_elements(
            By.XPATH, f"//*[@data-host='{host.key}']//li[contains(., '{name}')]")
        if len(found) != 1:
            raise Failure(f"{len(found)} connections named {name} on {host.key}")
        return found[0]

    alice, bob = connection(first, "Alice"), connection(first, "Bob")
    carol = connection(second, "Carol")
    text = {who: element.text.lower() for who, element in
            (("alice", alice), ("bob", bob), ("carol", carol))}
    if any("^" in shown for shown in text.values()):
        raise Failure(f"colour codes are shown raw: {text}")
    if not alice.find_elements(By.CSS_SELECTOR, ".player span[class^='c']"):
        raise Failure("alice's coloured name is not drawn in colour")
    if page.session.find_elements(By.CSS_SELECTOR, "#hosts i"):
        raise Failure("a player name was inserted as markup")
    marks = {who: sorted(mark.text.lower()
                         for mark in element.find_elements(By.CSS_SELECTOR, ".mark"))
             for who, element in (("alice", alice), ("bob", bob), ("carol", carol))}
    expected = {"alice": ["admin", "host admin"], "bob": ["admin"], "carol": []}
    if marks != expected:
        raise Failure(f"the marks of the connections are {marks}, not {expected}")
    return True


def check_page(page, first, second, token):
    session = page.session

    # A wrong token is refused, said so, and not kept.
    page.wait("the token form", lambda: session.find_element(By.ID, "token").is_displayed())
    page.enter_token("not-" + token)
    page.wait("that the token was not accepted",
              lambda: session.find_element(By.ID, "token-error").is_displayed())
    message = session.find_element(By.ID, "token-error").text
    if "The token was not accepted." not in message:
        raise Failure(f"the refusal reads {message!r}")
    if page.script("return Object.values(sessionStorage).join(' ')").find("not-" + token) >= 0:
        raise Failure("the refused token is still kept in sessionStorage")

    page.enter_token(token)
    # Marks this very document: a reload would lose the mark.
    page.script("window.pitwardenTestMark = 'same page'")
    stored = page.script(
        "return [Object.values(sessionStorage), localStorage.length, document.cookie]")
    if token not in stored[0] or stored[1] != 0 or stored[2] != "":
        raise Failure("the token must be kept in sessionStorage alone; sessionStorage, "
                      f"localStorage entries, cookies: {stored}")

    for host in (first, second):
        page.wait(f"{host.key} in session", lambda host=host: page.state(host) == "in session")
    page.wait("the status line of two hosts in session",
              lambda: (page.text("#status-line") or "").startswith("2 of 2 hosts in session"))
    if len(session.find_elements(By.CSS_SELECTOR, "#hosts [data-host]")) != 2:
        raise Failure("the hosts table does not hold exactly the two hosts")
    if not page.text("#version"):
        raise Failure("no version is shown")
    if session.find_element(By.ID, "warnings").is_displayed():
        raise Failure(f"file warnings are shown for clean files: {page.text('#warnings')}")

    # Users join: the connections show, names without their colour codes, marks as held.
    first.send("join 11 bob Bob", "join 13 alice ^1Ali^7ce admin")
    second.send("join 12 carol <i>Carol</i>")
    row = page.host(first)
    page.wait(f"bob and alice on {first.key}",
              lambda: all(name in (page.text(row) or "") for name in ("Bob", "Alice", "alice")))
    # Markup in a name is text, never markup.
    page.wait(f"carol's name on {second.key} as typed",
              lambda: "<i>Carol</i>" in (page.text(page.host(second)) or ""))
    page.wait("the connections as they are", lambda: connections_shown(page, first, second))

    # bob's command is logged on the first host, and only there.
    page.click(f"the row of {first.key}", row)
    page.wait(f"{first.key} picked for the commands",
              lambda: Select(session.find_element(By.ID, "commands-host"))
              .first_selected_option.get_attribute("value") == first.key)
    first.send("say 11 $kick carol")
    page.wait("bob's $kick carol among the last commands",
              lambda: any(all(part in entry for part in ("bob", "$kick", "/kick carol"))
                          for entry in page.entries("commands")))
    Select(session.find_element(By.ID, "commands-host")).select_by_value(second.key)
    page.wait(f"an empty command list for {second.key}",
              lambda: page.entries("commands") == []
              and session.find_element(By.ID, "commands-empty").is_displayed())
    page.click(f"the row of {first.key}", row)
    page.wait(f"bob's command again on {first.key}",
              lambda: any("/kick carol" in entry for entry in page.entries("commands")))

    # alice adds carol as an admin in the window; the audit trail shows it.
    first.send("say 13 $adminGUI", "click 13 3", "type 13 11 carol", "click 13 12")
    page.wait("alice's 'added admin carol' in the audit trail",
              lambda: any(all(part in entry for part in ("alice", first.key, "added admin carol"))
                          for entry in page.entries("audit")))

    # The second host goes away.
    second.stop()
    page.wait(f"{second.key} down with nobody connected",
              lambda: page.state(second) == "down" and not page.session.find_elements(
                  By.CSS_SELECTOR, page.host(second) + " .conns li"))
    page.wait("the status line of one host in session",
              lambda: (page.text("#status-line") or "").startswith("1 of 2 hosts in session"))
    if page.state(first) != "in session":
        raise Failure(f"{first.key} shows {page.state(first)!r} once the other host went down")

    if page.script("return window.pitwardenTestMark") != "same page":
        raise Failure("the page was reloaded")
    if session.find_element(By.ID, "connection").is_displayed():
        raise Failure("the page says its connection was lost")


def save_screenshots(session, path):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    session.execute_script("window.scrollTo(0, 0)")
    session.save_screenshot(str(path))
    viewport(session, *PHONE)
    time.sleep(0.5)  # the layout of the new width
    session.execute_script("window.scrollTo(0, 0)")
    phone = path.with_name(path.stem + "-phone" + path.suffix)
    session.save_screenshot(str(phone))
    viewport(session, *DESKTOP)
    print(f"screenshots: {path}, {phone}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("service")
    parser.add_argument("lfs_sim")
    parser.add_argument("--screenshot", metavar="PNG")
    arguments = parser.parse_args()
    # The service runs in its own folder: its path must not depend on ours.
    service_program = os.path.abspath(arguments.service)
    lfs_sim = os.path.abspath(arguments.lfs_sim)

    session = start_browser()
    folder = pathlib.Path(tempfile.mkdtemp(prefix="pitwarden-web-"))
    hosts, service = [], None
    try:
        hosts = [SimulatedHost(lfs_sim, folder, name) for name in ("host1", "host2")]
        http_port = free_port()
        token = secrets.token_urlsafe(24)
        write_folder(folder, hosts, http_port, token)
        service = Service(service_program, folder)
        service.wait_serving(http_port)
        session.get(f"http://127.0.0.1:{http_port}/")
        check_page(Page(session), *hosts, token)
        if arguments.screenshot:
            save_screenshots(session, arguments.screenshot)
        print("status page: every check passed")
        return 0
    except (Failure, WebDriverException, OSError) as error:
        print(f"FAILED: {error}")
        try:
            print("--- the page's text\n" + session.find_element(By.TAG_NAME, "body").text)
        except WebDriverException:
            pass
        if service is not None:
            print("--- the service's output\n" + service.text())
        for host in hosts:
            print(f"--- {host.name}'s output (last 30 lines)")
            print("\n".join(host.log.read_text(errors="replace").splitlines()[-30:]))
        return 1
    finally:
        try:
            session.quit()
        finally:
            if service is not None:
                service.stop()
            for host in hosts:
                host.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

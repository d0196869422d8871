#!/usr/bin/python3
"""Road 4, the personal road's first part in Portuguese (LANGUAGE=pt_BR):
onboarding as Personal, sign-up with the code the backend prints, home, a site
added and blocked by the service, and the shield on the hit. Every control is
found by its Portuguese name, and after every step each text the app reads is
Portuguese (or a text both languages write alike: an address, a number).

Usage: language_road.py <build folder> [--dump]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import language  # noqa: E402

EMAIL = "ana@example.com"
PASSWORD = "road-pass-2468"
SITE = "videos.example.com"


class starts:
    """A name that starts with the prefix (and says so when nothing matched)."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __call__(self, name):
        return name.startswith(self.prefix)

    def __repr__(self):
        return "%r..." % self.prefix


def walk(road):
    me = road.computer("pessoal")
    me.start_app(language="pt_BR")
    seen = language.watch(road, me, "pt")

    road.click(me, "radio button", starts("Pessoal. "))
    road.click(me, "push button", "Começar como Pessoal")
    road.step("role chosen")
    for slide in range(1, 6):
        before = road.texts(me)
        road.click(me, "push button", "Continuar")
        road.wait(lambda: road.texts(me) - before, "slide %d's texts" % (slide + 1))
    road.click(me, "push button", "Continuar a configuração")
    road.step("curiosities read")
    road.see(me, "O que o bloqueio precisa")
    road.see(me, "1 de 1 permissões concedidas")
    road.click(me, "push button", "Continuar")
    road.step("permissions")
    road.see(me, "O que sai do ar?")
    road.click(me, "check box", starts("Redes sociais. "))
    road.see(me, "1 grupo selecionado")
    road.click(me, "push button", "Ativar proteção")
    road.step("shield")
    road.control(me, "heading", "Criar conta")
    road.fill(me, "text", "E-mail", EMAIL)
    road.fill(me, "password text", "Senha", PASSWORD)
    road.click(me, "check box", starts("Li e aceito os Termos de Uso"))
    road.click(me, "push button", "Criar conta")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % EMAIL, "confirmation code").group(1)
    road.step("sign-up sent")
    road.see(me, "Enviamos um código de seis dígitos para %s. Ele vale por 10 minutos." % EMAIL)
    road.fill(me, "text", "Código de confirmação", code)
    road.click(me, "push button", "Confirmar")
    road.see(me, "Proteção ativa")
    road.step("e-mail confirmed")

    road.check_dns(me, SITE, "answered")
    road.click(me, "page tab", "Bloqueio")
    road.click(me, "page tab", "Sites")
    road.fill(me, "text", "Endereço", SITE)
    road.click(me, "push button", "Adicionar")
    road.see(me, SITE)
    road.check_dns(me, SITE, "blocked")
    road.step("site blocked")
    road.control(me, "heading", "O %s está bloqueado agora" % SITE)
    road.step("shield on the hit")
    road.click(me, "push button", "Voltar ao foco")
    road.wait(lambda: road.find(me, "heading", "O %s está bloqueado agora" % SITE) is None, "the shield closed")
    road.step("shield closed")
    print("%d texts read, none of them English" % len(seen), flush=True)


if __name__ == "__main__":
    sys.exit(driver.run("language", 240, walk))

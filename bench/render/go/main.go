// Renders the benchmark's templates with Go's html/template, for a figure beside the renderer's:
// the same catalogue files, the same data (read from the JSON that bench_render writes), the same
// two stages for the batch mail, and the output written out so that the run script can check it
// is byte for byte the renderer's.
//
// Usage: render-go CATALOGUE SCENARIO DATA.json SECONDS OUTPUT
//
//	SCENARIO: mail-once, page-once, batch15-once, batch1000-once (parsed once, executed many
//	times, as the renderer's "-once" scenarios)
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	htmltemplate "html/template"
	"os"
	"path/filepath"
	"strings"
	"syscall"
	texttemplate "text/template"
	"time"
)

// Roles gives the role list the method the mail's template calls on it.
type Roles []string

func (r Roles) Contains(role string) bool {
	for _, held := range r {
		if held == role {
			return true
		}
	}
	return false
}

func die(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "render-go: "+format+"\n", args...)
	os.Exit(1)
}

// parse reads the member and its companions into one set, the member named by its base name.
func parse(member string, companions []string) *htmltemplate.Template {
	text, err := os.ReadFile(member)
	if err != nil {
		die("%v", err)
	}
	// The partials name the store's own markdown function; the templates measured never call it.
	set := htmltemplate.New(filepath.Base(member)).Funcs(htmltemplate.FuncMap{
		"markdown": func(string) string { die("markdown is not measured"); return "" },
	})
	if _, err := set.Parse(string(text)); err != nil {
		die("%v", err)
	}
	for _, companion := range companions {
		text, err := os.ReadFile(companion)
		if err != nil {
			die("%v", err)
		}
		if _, err := set.New(filepath.Base(companion)).Parse(string(text)); err != nil {
			die("%v", err)
		}
	}
	return set
}

func partials(directory string) []string {
	found, err := filepath.Glob(filepath.Join(directory, "partials", "*.tpl.html"))
	if err != nil {
		die("%v", err)
	}
	return found
}

func readData(path string) map[string]any {
	text, err := os.ReadFile(path)
	if err != nil {
		die("%v", err)
	}
	var data map[string]any
	if err := json.Unmarshal(text, &data); err != nil {
		die("%s: %v", path, err)
	}
	if roles, ok := data["NewRoles"].([]any); ok {
		typed := Roles{}
		for _, role := range roles {
			typed = append(typed, role.(string))
		}
		data["NewRoles"] = typed
	}
	return data
}

// batch renders each item, the body with its "[[ ]]" text passed through, then that output as a
// template of its own whose items and rest give the item texts.
func batch(body, item *htmltemplate.Template, data map[string]any) string {
	var texts []string
	items, _ := data["items"].([]any)
	for _, element := range items {
		var out strings.Builder
		if err := item.Execute(&out, element); err != nil {
			die("%v", err)
		}
		texts = append(texts, out.String())
	}
	var first strings.Builder
	if err := body.Execute(&first, data); err != nil {
		die("%v", err)
	}
	take := func(from, to int) []string {
		from, to = min(from, len(texts)), min(to, len(texts))
		return texts[from:to]
	}
	second, err := texttemplate.New("second").Delims("[[", "]]").Funcs(texttemplate.FuncMap{
		"items": func(n int) []string { return take(0, n) },
		"rest":  func(n int) []string { return take(n, len(texts)) },
	}).Parse(first.String())
	if err != nil {
		die("%v", err)
	}
	var out strings.Builder
	if err := second.Execute(&out, nil); err != nil {
		die("%v", err)
	}
	return out.String()
}

// The process's processor time: the collector's threads count too.
func processorSeconds() float64 {
	var usage syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &usage); err != nil {
		die("%v", err)
	}
	seconds := func(t syscall.Timeval) float64 { return float64(t.Sec) + float64(t.Usec)/1e6 }
	return seconds(usage.Utime) + seconds(usage.Stime)
}

// executing renders the set's own template with the data.
func executing(set *htmltemplate.Template, data map[string]any) func() string {
	return func() string {
		var out bytes.Buffer
		if err := set.Execute(&out, data); err != nil {
			die("%v", err)
		}
		return out.String()
	}
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}

func main() {
	if len(os.Args) != 6 {
		die("usage: render-go CATALOGUE SCENARIO DATA.json SECONDS OUTPUT")
	}
	catalogue, scenario, dataPath := os.Args[1], os.Args[2], os.Args[3]
	var seconds float64
	if _, err := fmt.Sscan(os.Args[4], &seconds); err != nil {
		die("seconds: %v", err)
	}
	data := readData(dataPath)
	notifications := filepath.Join(catalogue, "saas", "notifications")
	issues := filepath.Join(notifications, "issues")

	var render func() string
	switch {
	case strings.HasPrefix(scenario, "mail"):
		set := parse(filepath.Join(notifications, "user-change-role-target-mail.html"), []string{
			filepath.Join(notifications, "mail-header.html"),
			filepath.Join(notifications, "mail-footer.html"),
			filepath.Join(notifications, "mail-footer-no-links.html"),
		})
		render = executing(set, data)
	case strings.HasPrefix(scenario, "page"):
		render = executing(parse(filepath.Join(catalogue, "saas", "login", "login.html"), nil), data)
	case strings.HasPrefix(scenario, "batch"):
		body := parse(filepath.Join(issues, "issue-created.batch.body.tpl.html"), partials(issues))
		item := parse(filepath.Join(issues, "issue-created.batch.item.tpl.html"), partials(issues))
		render = func() string { return batch(body, item, data) }
	default:
		die("unknown scenario %s", scenario)
	}

	output := render()
	if err := os.WriteFile(os.Args[5], []byte(output), 0o644); err != nil {
		die("%v", err)
	}
	renders := 0
	processorStart := processorSeconds()
	start := time.Now()
	elapsed := time.Duration(0)
	for elapsed.Seconds() < seconds {
		for i := 0; i < 10; i++ {
			render()
		}
		renders += 10
		elapsed = time.Since(start)
	}
	perRender := elapsed.Seconds() / float64(renders)
	processor := (processorSeconds() - processorStart) / float64(renders)
	fmt.Printf("%-16s %12.0f renders/s %10.1f us/render %10.1f us CPU %9d bytes out (Go html/template)\n",
		scenario+"-go", 1/perRender, 1e6*perRender, 1e6*processor, len(output))
}
